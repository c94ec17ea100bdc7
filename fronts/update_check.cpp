/*
 * Decides whether a finished update holds by comparing the version the unit reports after its
 * restart with the release's parsed version. It then turns a failing verdict into a sentence for
 * people and a cause for scripts. CheckUpdatedUnit gives the verdict. UpdateCheckPasses,
 * UpdateCheckText and UpdateCheckCause all read that verdict, and they agree that Verified and
 * NotChecked are the two passing cases.
 */
#include "fronts/update_check.h"

#include "common/text_conversion.h"
#include "fronts/result_texts.h"
#include "fronts/version_guard.h"

UpdateCheck CheckUpdatedUnit(bool firmwareProgrammed, bool answered, const UnitStatus& status,
                             std::string_view releaseVersion) {
    std::uint32_t release = 0;
    // The release is parsed before the answer is looked at. So when the release's version cannot
    // be read, the result is NotChecked and passes, even for a unit that never answered.
    if (!firmwareProgrammed || !ParseReleaseVersion(releaseVersion, &release))
        return UpdateCheck::NotChecked;
    if (!answered || !status.found) return UpdateCheck::Unanswered;
    const std::uint32_t unit = status.applicationVersion;
    // Both 0 and 0xFFFFFFFF mean there is no application. This is tested before equality, so a
    // release of "0.0", which parses to 0, can never come out Verified.
    if (unit == 0 || unit == kNoApplicationVersion) return UpdateCheck::NoApplication;
    return unit == release ? UpdateCheck::Verified : UpdateCheck::OtherVersion;
}

bool UpdateCheckPasses(UpdateCheck check) {
    return check == UpdateCheck::Verified || check == UpdateCheck::NotChecked;
}

std::u16string UpdateCheckText(UpdateCheck check, const UnitStatus& status,
                               std::string_view releaseVersion) {
    const std::u16string release = ToUtf16(releaseVersion);
    switch (check) {
        case UpdateCheck::OtherVersion: {
            const std::u16string unit = ApplicationVersionText(status.applicationVersion);
            return u"The firmware was updated, but the unit reports version " + unit + u", not " +
                   release + u". Query it again; if it still reports " + unit +
                   u", run the update again.";
        }
        case UpdateCheck::NoApplication:
            return u"The firmware was updated, but the unit reports no application version, "
                   u"not " +
                   release +
                   u" (it still runs its bootloader). Run the update again; if the unit "
                   u"stays in its bootloader, take it out with Exit Bootload.";
        case UpdateCheck::Unanswered:
            return u"The firmware was updated, but the unit did not answer after its restart, "
                   u"so its version could not be checked against " +
                   release + u". Query it once it is back.";
        case UpdateCheck::Verified:
        case UpdateCheck::NotChecked:
            break;
    }
    return {};
}

const char* UpdateCheckCause(UpdateCheck check) {
    switch (check) {
        case UpdateCheck::OtherVersion:
            return "other-version";
        case UpdateCheck::NoApplication:
            return "no-application";
        case UpdateCheck::Unanswered:
            return "no-answer-after-restart";
        case UpdateCheck::Verified:
        case UpdateCheck::NotChecked:
            break;
    }
    return "";
}
