#include "hex_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct HexCase {
    const char* name;
    const char* text;
    const char* fault;  // nullptr: sound
};

class ReleaseHexCheck : public testing::TestWithParam<HexCase> {};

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
        HexCase{"LastLineWithoutLineEnd", GOOD_HEAD ":00000001FF", "no line end"}),
    [](const testing::TestParamInfo<HexCase>& info) { return std::string(info.param.name); });

}  // namespace
