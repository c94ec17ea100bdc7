/*
 * Builds the texts the window shows before and after an update. UpdateConfirmation assembles the
 * warning prompt from the unit's known version, the release's version and the two boxes.
 * SecondsText words a wait. CheckedAgainstRelease rewrites a successful result as an error when
 * the unit's version after its restart is not the release's. The version comparison and the
 * post-restart check are delegated to the shared guard and check functions, so this file only
 * chooses the wording.
 */
#include "app/update_confirmation.h"

#include <string>

#include "common/text_conversion.h"
#include "fronts/result_texts.h"
#include "fronts/update_check.h"
#include "history/history_entry.h"
#include "messages/string_table.h"
#include "package/build_package.h"

bool UpdateHasWork(bool programsFirmware, bool factoryDefaults) {
    return programsFirmware || factoryDefaults;
}

Prompt UpdateConfirmation(const UpdateRequestFacts& facts) {
    // The name as typed or found on the network: shown with its control characters escaped.
    const std::u16string unit = ToUtf16(PrintableText(ToUtf8(facts.device)));
    const std::u16string release = ToUtf16(facts.releaseVersion);
    // A run that programs no image changes no version: nothing for the guard to hold back.
    const VersionOrder order =
        facts.programsFirmware
            ? CompareWithRelease(facts.answered, facts.applicationVersion, facts.releaseVersion)
            : VersionOrder::Unknown;
    const std::u16string shown = ApplicationVersionText(facts.applicationVersion);

    std::u16string text;
    // Each part after the first is preceded by a blank line. The order is: guard paragraph,
    // factory defaults paragraph, usual warning.
    auto add = [&text](const std::u16string& part) {
        if (!text.empty()) text += u"\n\n";
        text += part;
    };
    if (order == VersionOrder::Same)
        add(unit + u" already runs " + shown + u", the release's version " + release +
            u". Updating it will rewrite the same version.");
    else if (order == VersionOrder::Newer)
        add(unit + u" runs " + shown + u", newer than the release's " + release +
            u". Updating it will downgrade it to " + release + u".");
    // Example: programsFirmware false and factoryDefaults true give only this paragraph, ending
    // "its firmware stays as it is." No warning follows, and OK stays the default.
    if (facts.factoryDefaults)
        add(u"Factory Defaults: every setting of " + unit + u" will be reset to its factory value" +
            (facts.programsFirmware ? u" after its firmware is written."
                                    : u"; its firmware stays as it is."));
    // The release's update warning is added only when an image is programmed.
    if (facts.programsFirmware) add(UpdaterProperties.GetText(u"update-warning"));

    Prompt prompt{text, std::u16string(UiText(ids::kWarning)), PromptIcon::Warning,
                  PromptButtons::OkCancel};
    // Only a rewrite or a downgrade makes Cancel the default, so pressing Enter does not go ahead
    // with it.
    prompt.cancelIsDefault = order == VersionOrder::Same || order == VersionOrder::Newer;
    return prompt;
}

// Rounds up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, so "2 s". 1000 ms gives "1
// s", and 0 gives "0 s".
std::u16string SecondsText(std::uint32_t ms) {
    return ToUtf16(std::to_string((ms + 999) / 1000)) + u" s";
}

ResultNotice CheckedAgainstRelease(ResultNotice notice, bool answered, const UnitStatus& status,
                                   std::uint32_t limitMs) {
    const std::string release = ReleaseVersionText(UnitProperties);
    // Whether the unit holds the release is decided where the command line decides it; the
    // window words the answer its own way, with the wait it gave the unit.
    const std::u16string written = u"The firmware was written, but ";
    // The first argument is always true here, since this is only reached after programming
    // succeeded.
    switch (CheckUpdatedUnit(true, answered, status, release)) {
        case UpdateCheck::Unanswered:
            notice.text = written + u"the unit did not answer within " + SecondsText(limitMs) +
                          u" after its restart: its version is not known.";
            break;
        case UpdateCheck::NoApplication:
            notice.text = written + u"the unit reports no application version after its restart.";
            break;
        case UpdateCheck::OtherVersion:
            notice.text = written + u"the unit reports version " +
                          ApplicationVersionText(status.applicationVersion) + u", not " +
                          ToUtf16(release) + u".";
            break;
        // A verified unit, or one the check does not apply to, keeps the notice exactly as passed
        // in.
        case UpdateCheck::Verified:
        case UpdateCheck::NotChecked:
            return notice;
    }
    // Each of the three error cases falls through to here. The notice becomes an Unverified error
    // carrying the text chosen above.
    notice.outcome = Outcome::Unverified;
    notice.error = true;
    return notice;
}
