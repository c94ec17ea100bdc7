// Whether an update holds: the unit's application after its restart against the release's.
#include "fronts/update_check.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text_conversion.h"

namespace {

UnitStatus Application(std::uint32_t version) {
    UnitStatus status;
    status.found = true;
    status.applicationVersion = version;
    return status;
}

UnitStatus Bootloader(std::uint32_t application) {
    UnitStatus status = Application(application);
    status.inBootloader = true;
    status.bootloaderVersion = 0x0100;
    return status;
}

TEST(UpdateCheck, OnlyTheReleasesVersionAfterTheRestartPasses) {
    struct Case {
        const char* name;
        bool firmware;
        bool answered;
        UnitStatus status;
        const char* release;
        UpdateCheck check;
        const char* cause;
        const char* says;  // part of the text; "" for a check that passes
    };
    const Case cases[] = {
        {"same", true, true, Application(0x00010002), "V1.2", UpdateCheck::Verified, "", ""},
        {"other", true, true, Application(0x00010000), "V1.2", UpdateCheck::OtherVersion,
         "other-version", "the unit reports version 1.0, not V1.2."},
        // Minor 20 is not minor 2: the pair is compared, not its text.
        {"later minor", true, true, Application(0x00010014), "V1.2", UpdateCheck::OtherVersion,
         "other-version", "reports version 1.20, not V1.2"},
        {"bootloader only", true, true, Bootloader(0xFFFFFFFF), "V1.2", UpdateCheck::NoApplication,
         "no-application", "reports no application version"},
        {"zero", true, true, Application(0), "V1.2", UpdateCheck::NoApplication, "no-application",
         "not V1.2"},
        {"no answer", true, false, UnitStatus{}, "V1.2", UpdateCheck::Unanswered,
         "no-answer-after-restart", "did not answer after its restart"},
        // A query that ran and found nobody is no answer either.
        {"query found nobody", true, true, UnitStatus{}, "V1.2", UpdateCheck::Unanswered,
         "no-answer-after-restart", "checked against V1.2"},
        // Defaults restored only: no firmware, no version to hold the unit to.
        {"defaults only", false, true, Application(0x00010000), "V1.2", UpdateCheck::NotChecked, "",
         ""},
        {"no release version", true, true, Application(0x00010000), "", UpdateCheck::NotChecked, "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateCheck check = CheckUpdatedUnit(c.firmware, c.answered, c.status, c.release);
        EXPECT_EQ(check, c.check);
        EXPECT_EQ(UpdateCheckPasses(check), std::string(c.says).empty());
        EXPECT_STREQ(UpdateCheckCause(check), c.cause);
        const std::string text = ToUtf8(UpdateCheckText(check, c.status, c.release));
        if (std::string(c.says).empty()) {
            EXPECT_TRUE(text.empty()) << text;
        } else {
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
            // Never worded as a plain success, and always with what to do next.
            EXPECT_EQ(text.find("successfully"), std::string::npos) << text;
            EXPECT_TRUE(text.find("Query it") != std::string::npos ||
                        text.find("Run the update again") != std::string::npos)
                << text;
        }
    }
}

}  // namespace
