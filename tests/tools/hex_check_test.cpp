/*
 * Runs the build-time Intel HEX check over a table of texts and matches each fault it reports by
 * substring, so the tests pin only the key phrase of each message. A sound text must come back
 * with no fault and a count of three records. The large-record case is built once, in code, to
 * reach the per-route block size limit.
 */
#include "hex_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct HexCase {
    const char* name;
    const char* text;
    const char* fault;  // nullptr: sound
};

class ReleaseHexCheck : public testing::TestWithParam<HexCase> {};

// Sound texts must also report exactly three records, which is the two head records plus the
// end-of-file record.
TEST_P(ReleaseHexCheck, JudgesTheImage) {
    const HexCase& c = GetParam();
    std::size_t records = 0;
    const std::string fault = CheckIntelHex(c.text, &records);
    if (!c.fault) {
        EXPECT_EQ(fault, "");
        EXPECT_EQ(records, 3u);
    } else {
        EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
}

// Nine records of 160 data bytes: eight of them make a block that fits the ConMon route but not
// the domain route's 1308 bytes.
const char* BigRecords() {
    static const std::string text = [] {
        std::string t;
        for (int r = 0; r < 9; ++r) {
            const unsigned address = 0x2000u + 0x200u * static_cast<unsigned>(r);
            const unsigned sum = 160 + (address >> 8) + (address & 0xFF);
            char head[16];
            std::snprintf(head, sizeof head, ":A0%04X00", address);
            t += head + std::string(320, '0');
            char check[8];
            std::snprintf(check, sizeof check, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
            t += check;
        }
        return t + ":00000001FF\n";
    }();
    return text.c_str();
}

// Two valid records shared by several cases, ahead of the part each case varies.
#define GOOD_HEAD ":020000040800F2\r\n:04FFFC00463D8FB639\r\n"

INSTANTIATE_TEST_SUITE_P(
    Images, ReleaseHexCheck,
    testing::Values(
        HexCase{"Sound", GOOD_HEAD ":00000001FF\r\n", nullptr},
        HexCase{"SoundWithLfAndBlankLines", ":020000040800F2\n\n:04FFFC00463D8FB639\r:00000001FF\n",
                nullptr},
        HexCase{"BadChecksum", GOOD_HEAD ":00000001FE\r\n", "line 3 has a bad checksum"},
        HexCase{"CountDisagreesWithLine", ":030000040800F2\r\n:00000001FF\r\n",
                "line 1 has a byte count"},
        HexCase{"NotHex", ":02000004080GF2\r\n:00000001FF\r\n", "not a hex digit"},
        HexCase{"OddDigits", ":020000040800F\r\n:00000001FF\r\n", "odd number"},
        HexCase{"NoMark", "020000040800F2\r\n:00000001FF\r\n", "does not start with ':'"},
        HexCase{"NoEndRecord", GOOD_HEAD, "end-of-file record"},
        HexCase{"RecordAfterEnd", ":00000001FF\r\n:020000040800F2\r\n", "follows the end-of-file"},
        HexCase{"LastLineWithoutLineEnd", GOOD_HEAD ":00000001FF", "no line end"},
        // Programming it would erase the unit and leave it empty.
        HexCase{"NoDataRecords", ":020000040800F2\n:00000001FF\n", "holds no data records"},
        HexCase{"BlockTooLargeForARoute", BigRecords(), "block 1 of 8 records takes up to"}),
    [](const testing::TestParamInfo<HexCase>& row) { return std::string(row.param.name); });

}  // namespace
