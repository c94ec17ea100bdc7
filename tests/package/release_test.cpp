// The release embedded in this build, loaded as start-up loads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "package/build_package.h"
#include "package/resources.h"

namespace {

// Each NextRecord buffer is read as an Intel HEX record: byte 0 is the data length, bytes 1 and 2
// the 16-bit address, byte 3 the record type, then the data and a checksum.
TEST(EmbeddedRelease, HoldsTheImageAndProperties) {
    // Asserted rather than expected, because with no package loaded every property and image check
    // below would fail for the same cause.
    ASSERT_TRUE(LoadBuildPackage());
    EXPECT_TRUE(HasResource("BUILD_NOTES", "NOTES"));
    // Only the build notes resource is present, not a hardware notes one.
    EXPECT_FALSE(HasResource("CORE_HW_NOTES", "NOTES"));
    EXPECT_EQ(std::u16string(UnitProperties.GetText(u"model")), u"TKM-1");
    EXPECT_STREQ(kReleaseModel, "TKM-1") << "the built-in model is the release's";
    EXPECT_EQ(std::u16string(UnitProperties.GetText(u"build-version")), u"V1.2");
    EXPECT_EQ(std::u16string(UnitProperties.GetText(u"core-fw-version")), u"V1.2");
    EXPECT_EQ(std::u16string(UnitProperties.GetText(u"core-hw-version")), u"V1.1");
    // GetValue gives nullptr for a key the release does not define.
    EXPECT_EQ(UnitProperties.GetValue(u"server-fw-version"), nullptr);
    // rfind with start position 0 returns 0 only when the text begins with the prefix, so this
    // checks how the first preparation page starts.
    EXPECT_EQ(std::u16string(UnitProperties.GetText(u"help-message.Unit Preparation.1"))
                  .rfind(u"The TKM-1 can be put into bootloader mode via:", 0),
              0u);
    EXPECT_EQ(std::u16string(UpdaterProperties.GetText(u"error-message.WrongResponse")),
              u"Received incorrect response from unit.\n  * Check this is the correct model.\n"
              u"  * Check bootloader is active.");
    EXPECT_EQ(std::u16string(UpdaterProperties.GetText(u"update-warning")),
              u"Only perform an update if the firmware version on your unit is lower than the "
              u"update version.");
    // The key ends in one digit char, u'0' + page, so page 3 gives "help-message.Updater
    // Instructions.3"; this form only works for pages 1 to 9.
    for (int page = 1; page <= 6; ++page) {
        std::u16string key = u"help-message.Updater Instructions." + std::u16string(1, u'0' + page);
        EXPECT_NE(std::u16string(UpdaterProperties.GetText(key)), u"") << page;
    }

    ASSERT_EQ(ApplicationImage.RecordCount, 6249u);
    // Rewinds the readout so NextRecord starts again at the first record.
    ApplicationImage.ResetReadout();
    std::uint8_t buffer[CHexManager::kMaxRecordBytes];
    std::vector<std::uint8_t> first, last;
    int types[6] = {};
    std::uint32_t lastDataAddress = 0;
    std::uint16_t high = 0;
    // NextRecord returns the byte count it wrote; 0 means no records are left and ends the loop.
    while (std::uint16_t n = ApplicationImage.NextRecord(buffer, sizeof buffer)) {
        if (first.empty()) first.assign(buffer, buffer + n);
        last.assign(buffer, buffer + n);
        // Types are limited to 0 through 5, which keeps the index into types[6] in range.
        ASSERT_LE(buffer[3], 5);
        ++types[buffer[3]];
        // A type-4 record's two data bytes give the upper 16 address bits for the data records
        // after it; the first record sets high to 0x0800.
        if (buffer[3] == 4) high = static_cast<std::uint16_t>(buffer[4] << 8 | buffer[5]);
        // For example, high 0x0802 with record address 0xFFFC gives 0x0802FFFC.
        if (buffer[3] == 0)
            lastDataAddress = (std::uint32_t{high} << 16) | (buffer[1] << 8) | buffer[2];
    }
    EXPECT_EQ(first, (std::vector<std::uint8_t>{0x02, 0x00, 0x00, 0x04, 0x08, 0x00, 0xF2}));
    EXPECT_EQ(last, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x01, 0xFF}));
    // Once the end is reached, further calls keep returning 0.
    EXPECT_EQ(ApplicationImage.NextRecord(buffer, sizeof buffer), 0);
    EXPECT_EQ(ApplicationImage.RecordsHandedOut, 6249u);
    // 6244 + 3 + 1 + 1 = 6249, which is every record, so types 2 and 3 never occur.
    EXPECT_EQ(types[0], 6244);
    EXPECT_EQ(types[4], 3);
    EXPECT_EQ(types[5], 1);
    EXPECT_EQ(types[1], 1);
    EXPECT_EQ(lastDataAddress, 0x0802FFFCu);
}

}  // namespace
