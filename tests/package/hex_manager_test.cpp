/*
 * Tests CHexManager, which loads text lines through LoadText and stores each line as the bytes its
 * hex digit pairs decode to, kept in a list counted by RecordCount. Readout walks that list:
 * ResetReadout restarts at the first record, and each NextRecord call copies one record into the
 * caller's buffer and adds one to RecordsHandedOut. A malformed line aborts the whole load and
 * leaves no records, while a second load replaces the image.
 */
#include "package/hex_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands out every record with room to spare.
std::vector<Bytes> ReadAll(CHexManager& hex) {
    std::vector<Bytes> out;
    // Sized to the largest record, so no record is cut.
    std::uint8_t buffer[CHexManager::kMaxRecordBytes];
    // The readout starts again from the first record; the loop stops when NextRecord returns 0.
    hex.ResetReadout();
    while (std::uint16_t n = hex.NextRecord(buffer, sizeof buffer))
        out.emplace_back(buffer, buffer + n);
    return out;
}

struct LineCase {
    const char* name;
    const char* line;
    Bytes stored;  // empty: the line is no record
};

class HexLine : public testing::TestWithParam<LineCase> {};

TEST_P(HexLine, StoresTheRecordsByteForm) {
    const LineCase& c = GetParam();
    CHexManager hex;
    // Lines that store no record still load, so the load returns 1 for every row.
    ASSERT_EQ(LoadText(hex, std::string(c.line) + "\r\n"), 1);
    std::vector<Bytes> records = ReadAll(hex);
    // A line too short for one digit pair stores nothing.
    if (c.stored.empty()) {
        EXPECT_EQ(hex.RecordCount, 0u);
        EXPECT_TRUE(records.empty());
    } else {
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], c.stored);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HexLine,
    testing::Values(
        LineCase{
            "ExtendedLinearAddress", ":020000040800F2", {0x02, 0x00, 0x00, 0x04, 0x08, 0x00, 0xF2}},
        LineCase{"EndOfFile", ":00000001FF", {0x00, 0x00, 0x00, 0x01, 0xFF}},
        LineCase{"LowerCaseDigits", ":00000001ff", {0x00, 0x00, 0x00, 0x01, 0xFF}},
        LineCase{"OddLengthDropsLastDigit", ":00000001FFA", {0x00, 0x00, 0x00, 0x01, 0xFF}},
        LineCase{"MarkNotTested", "X00000001FF", {0x00, 0x00, 0x00, 0x01, 0xFF}},
        LineCase{"MarkAlone", ":", {}}, LineCase{"MarkAndOneDigit", ":0", {}}),
    [](const testing::TestParamInfo<LineCase>& row) { return std::string(row.param.name); });

TEST(HexManager, MalformedLineAbortsAndLeavesNoImage) {
    // A non-hex digit, a space, and 257 bytes (one more than the buffer holds) each abort the
    // load, and the valid end-of-file line before them is discarded too.
    for (const std::string& bad : std::vector<std::string>{":0000000G1FF", ":00 000001FF",
                                                           ":" + std::string(2 * 257, '0')}) {
        CHexManager hex;
        EXPECT_EQ(LoadText(hex, ":00000001FF\r\n" + bad + "\r\n"), 0) << bad;
        EXPECT_EQ(hex.RecordCount, 0u) << bad;
        EXPECT_TRUE(ReadAll(hex).empty()) << bad;
    }
    // 256 bytes still fit the record buffer.
    CHexManager hex;
    EXPECT_EQ(LoadText(hex, ":" + std::string(2 * 256, '0') + "\r\n"), 1);
    EXPECT_EQ(hex.RecordCount, 1u);
}

TEST(HexManager, ShortSpaceCutsTheRecordAndMovesOn) {
    CHexManager hex;
    ASSERT_EQ(LoadText(hex, ":020000040800F2\r\n:00000001FF\r\n"), 1);
    hex.ResetReadout();
    std::uint8_t buffer[8] = {};
    // With room for 3, the 7-byte first record is cut to 3 bytes and still counts as handed out.
    EXPECT_EQ(hex.NextRecord(buffer, 3), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0x02, 0x00, 0x00}));
    EXPECT_EQ(hex.NextRecord(buffer, sizeof buffer), 5) << "the rest of the cut record is gone";
    EXPECT_EQ(hex.RecordsHandedOut, 2u);
    // Both records are out, so the readout is at its end.
    EXPECT_EQ(hex.NextRecord(buffer, sizeof buffer), 0);
}

TEST(HexManager, NoSpaceKeepsTheRecord) {
    CHexManager hex;
    ASSERT_EQ(LoadText(hex, ":00000001FF\r\n"), 1);
    hex.ResetReadout();
    std::uint8_t buffer[8];
    // A zero capacity hands out nothing and does not advance the readout.
    EXPECT_EQ(hex.NextRecord(buffer, 0), 0);
    EXPECT_EQ(hex.RecordsHandedOut, 0u);
    EXPECT_EQ(hex.NextRecord(buffer, sizeof buffer), 5);
}

TEST(HexManager, ResetReadoutRestartsAndReloadReplaces) {
    CHexManager hex;
    ASSERT_EQ(LoadText(hex, ":020000040800F2\r\n:00000001FF\r\n"), 1);
    hex.ResetReadout();
    std::uint8_t buffer[16];
    ASSERT_EQ(hex.NextRecord(buffer, sizeof buffer), 7);
    hex.ResetReadout();
    EXPECT_EQ(hex.RecordsHandedOut, 0u);
    EXPECT_EQ(hex.RecordCount, 2u);
    EXPECT_EQ(hex.NextRecord(buffer, sizeof buffer), 7) << "starts again with the first record";

    ASSERT_EQ(LoadText(hex, ":00000001FF\r\n"), 1);
    EXPECT_EQ(hex.RecordCount, 1u) << "a second load replaces the image";
    EXPECT_EQ(ReadAll(hex).size(), 1u);
}

TEST(HexManager, FileLoadIgnoresLineEnds) {
    const std::string path = testing::TempDir() + "hex_manager_test.hex";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // A blank line and an LF-only line end produce no extra record.
        std::fputs(":020000040800F2\r\n\r\n:00000001FF\n", f);
        std::fclose(f);
    }
    CHexManager hex;
    ASSERT_EQ(hex.LoadFromFile(path.c_str()), 1);
    std::vector<Bytes> records = ReadAll(hex);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], (Bytes{0x00, 0x00, 0x00, 0x01, 0xFF}));
    std::remove(path.c_str());
}

}  // namespace
