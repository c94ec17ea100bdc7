// The version guard: how a unit's application version orders against the release's, and which
// orders an update goes ahead for.
#include "fronts/version_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VersionGuard, ReleaseVersionTexts) {
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t version;
    };
    const Case cases[] = {
        {"V1.2", true, 0x00010002},
        {"v1.2", true, 0x00010002},
        {"1.2", true, 0x00010002},
        {"V0.0", true, 0},
        {"V65535.65535", true, 0xFFFFFFFF},
        {"V10.20", true, 0x000A0014},
        {"", false, 0},
        {"V", false, 0},
        {"V1", false, 0},
        {"V1.", false, 0},
        {"V.2", false, 0},
        {"V1.2.3", false, 0},
        {"V1.2 ", false, 0},
        {"V65536.0", false, 0},
        {"V1.000001", false, 0},
        {"VV1.2", false, 0},
        {"V-1.2", false, 0},
        {"-not-present-", false, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t version = 0x12345678;
        EXPECT_EQ(ParseReleaseVersion(c.text, &version), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(version, c.version) << c.text;
        }
    }
}

TEST(VersionGuard, UnitAgainstRelease) {
    struct Case {
        bool answered;
        std::uint32_t unit;
        const char* release;
        VersionOrder order;
    };
    const Case cases[] = {
        {true, 0x00010000, "V1.2", VersionOrder::Older},
        {true, 0x00010001, "V1.2", VersionOrder::Older},
        {true, 0x00010002, "V1.2", VersionOrder::Same},
        {true, 0x00010003, "V1.2", VersionOrder::Newer},
        // The major part weighs more than any minor part.
        {true, 0x0000FFFF, "V1.0", VersionOrder::Older},
        {true, 0x00020000, "V1.9", VersionOrder::Newer},
        {true, 0x00010010, "V1.9", VersionOrder::Newer},  // 1.16 is not "1.1" and a bit
        // A unit in its bootloader with no application counts as older, whatever the release.
        {true, 0, "V1.2", VersionOrder::Older},
        {true, kNoApplicationVersion, "V1.2", VersionOrder::Older},
        {true, 0, "garbled", VersionOrder::Older},
        // Nothing known: the unit did not answer, or the release's version is unreadable.
        {false, 0x00010002, "V1.2", VersionOrder::Unknown},
        {true, 0x00010002, "", VersionOrder::Unknown},
        {true, 0x00010002, "V1.2b", VersionOrder::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareWithRelease(c.answered, c.unit, c.release), c.order)
            << std::hex << c.unit << " vs " << c.release << " answered " << c.answered;
}

TEST(VersionGuard, WhichUnitsAreUpdated) {
    const GuardFlags none;
    const GuardFlags same{true, false};
    const GuardFlags older{false, true};
    struct Case {
        VersionOrder order;
        GuardFlags flags;
        bool allowed;
        const char* flagNamed;  // the flag the reason names when held back
    };
    const Case cases[] = {
        {VersionOrder::Older, none, true, nullptr},
        {VersionOrder::Unknown, none, true, nullptr},
        {VersionOrder::Same, none, false, "--include-same"},
        {VersionOrder::Same, same, true, nullptr},
        {VersionOrder::Same, older, false, "--include-same"},  // a downgrade flag is no re-run
        {VersionOrder::Newer, none, false, "--force-older"},
        {VersionOrder::Newer, same, false, "--force-older"},
        {VersionOrder::Newer, older, true, nullptr},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(VersionOrderName(c.order)) + " " +
                                 std::to_string(c.flags.includeSame) +
                                 std::to_string(c.flags.forceOlder);
        EXPECT_EQ(GuardAllows(c.order, c.flags), c.allowed) << what;
        const std::string reason = GuardReason(c.order, c.flags, "1.3", "V1.2");
        if (c.flagNamed) {
            EXPECT_NE(reason.find(c.flagNamed), std::string::npos) << what << ": " << reason;
            EXPECT_NE(reason.find("1.3"), std::string::npos) << reason;
            EXPECT_NE(reason.find("V1.2"), std::string::npos) << reason;
        } else {
            EXPECT_TRUE(reason.empty()) << what << ": " << reason;
        }
    }
}

}  // namespace
