// Programming the embedded image into the simulated unit through a real session: the records
// the unit keeps must be the release's, byte for byte, whatever the link loses or repeats.
#include <gtest/gtest.h>

#include <string>

#include "bootloader/sequence/block_packing.h"
#include "package/build_package.h"
#include "unit_test_support.h"

namespace {

std::vector<Bytes> ImageRecords() {
    std::vector<Bytes> records;
    ApplicationImage.ResetReadout();
    std::uint8_t buffer[CHexManager::kMaxRecordBytes];
    while (const std::uint16_t n = ApplicationImage.NextRecord(buffer, sizeof buffer)) {
        records.emplace_back(buffer, buffer + n);
    }
    return records;
}

// Erase, start, the image eight records per command, end: the unit's side of an update.
// Returns the number of blocks that went through, or -1 at the first failure.
int ProgramImage(UnitBench& bench, bool sequenced) {
    const auto code = [sequenced](std::uint8_t c) { return sequenced ? Sequenced(c) : c; };
    if (!bench.exchange(ReadBootInfo)) return -1;
    if (!bench.exchange(code(EraseApplication), {}, 5, 10000)) return -1;
    if (!bench.exchange(code(ProgramStart))) return -1;
    ApplicationImage.ResetReadout();
    int blocks = 0;
    const NextRecordFn nextRecord = [](std::uint8_t* out, std::size_t space) {
        return ApplicationImage.NextRecord(out, space);
    };
    std::uint8_t block[kBlockBytes];
    for (;;) {
        const std::size_t length = FillBlock(nextRecord, block);
        if (length == 0) break;
        if (!bench.exchange(code(ProgramRecords), Bytes(block, block + length))) return -1;
        if (bench.session.response()[1] != 1) return -1;
        ++blocks;
    }
    if (!bench.exchange(code(ProgramEnd))) return -1;
    return blocks;
}

struct LinkCase {
    const char* name;
    bool sequenced;
    UnitFaults faults;
};

UnitFaults Faults(void (*change)(UnitFaults&)) {
    UnitFaults faults;
    change(faults);
    return faults;
}

class WholeImage : public testing::TestWithParam<LinkCase> {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadBuildPackage()); }
};

TEST_P(WholeImage, ArrivesByteForByte) {
    UnitBench bench;
    bench.unit.setFaults(GetParam().faults);
    const int blocks = ProgramImage(bench, GetParam().sequenced);
    ASSERT_EQ(blocks, static_cast<int>((ApplicationImage.RecordCount + 7) / 8));
    EXPECT_TRUE(bench.unit.programmingComplete());
    const auto expected = ImageRecords();
    ASSERT_EQ(expected.size(), 6249u);
    const auto programmed = bench.unit.programmedRecords();
    ASSERT_EQ(programmed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(programmed[i], expected[i]) << "record " << i;
    EXPECT_EQ(bench.unit.applicationVersion(), bench.unit.config().programmedVersion);
    // Lost, repeated and late answers are one programming, not two interleaved.
    EXPECT_EQ(bench.unit.stats().interleavings, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Links, WholeImage,
    testing::Values(LinkCase{"Plain", false, {}}, LinkCase{"Sequenced", true, {}},
                    LinkCase{"SequencedEverySeventhAnswerLost", true,
                             Faults([](UnitFaults& f) { f.dropEveryNth = 7; })},
                    LinkCase{"PlainEverySeventhAnswerLost", false,
                             Faults([](UnitFaults& f) { f.dropEveryNth = 7; })},
                    LinkCase{"SequencedRandomLoss", true, Faults([](UnitFaults& f) {
                                 f.dropFraction = 0.2;
                                 f.dropSeed = 3;
                             })},
                    LinkCase{"SequencedDuplicatedAnswers", true,
                             Faults([](UnitFaults& f) { f.duplicateAnswers = true; })},
                    LinkCase{"SequencedSlowAnswers", true,
                             Faults([](UnitFaults& f) { f.answerDelayMs = 1300; })}),
    [](const testing::TestParamInfo<LinkCase>& row) { return std::string(row.param.name); });

// Two updaters on one unit: the second's erase lands in the first one's open programming, and
// the first one's next command is out of sequence. The unit counts both, as a unit that keeps
// track of its programming sees them.
TEST(Interleaving, TwoProgrammingsOnOneUnitAreFlagged) {
    UnitBench bench;
    const Bytes block = HexRecordBytes(0x0100, {1, 2, 3, 4});
    ASSERT_TRUE(bench.exchange(ReadBootInfo));
    ASSERT_TRUE(bench.exchange(Sequenced(EraseApplication)));
    ASSERT_TRUE(bench.exchange(Sequenced(ProgramStart)));
    ASSERT_TRUE(bench.exchange(Sequenced(ProgramRecords), block));
    EXPECT_EQ(bench.unit.stats().interleavings, 0u);

    BootloaderSession second{bench.clock};
    second.attachTransport(MakeInProcessTransport(bench.link));
    second.open();
    ASSERT_TRUE(second.exchange(ReadBootInfo, nullptr, 0, 5, 1000));
    ASSERT_TRUE(second.exchange(Sequenced(EraseApplication), nullptr, 0, 5, 10000));
    EXPECT_EQ(bench.unit.stats().interleavings, 1u) << "an erase over an open programming";
    // The first carries on where it was: out of sequence now, and not answered.
    EXPECT_FALSE(bench.exchange(Sequenced(ProgramRecords), block, 1));
    EXPECT_EQ(bench.unit.stats().interleavings, 2u);
}

struct BlockCase {
    const char* name;
    Bytes payload;
};

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class RefusedBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(RefusedBlocks, AreAnsweredWithZeroAndNotKept) {
    UnitBench bench;
    ASSERT_EQ(bench.status(EraseApplication), 1);
    ASSERT_EQ(bench.status(ProgramStart), 1);
    ASSERT_TRUE(bench.exchange(ProgramRecords, GetParam().payload));
    EXPECT_EQ(bench.session.response()[1], 0);
    EXPECT_EQ(bench.unit.programmedRecordCount(), 0u);
}

const Bytes kRecord = HexRecordBytes(0x0100, {1, 2, 3, 4});

Bytes NineRecords() {
    Bytes all;
    for (int i = 0; i < 9; ++i) all = Join({all, kRecord});
    return all;
}

Bytes BadChecksum() {
    Bytes record = kRecord;
    record.back() ^= 1;
    return record;
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, RefusedBlocks,
    testing::Values(BlockCase{"Empty", {}}, BlockCase{"BadChecksum", BadChecksum()},
                    BlockCase{"PartialRecord", Bytes(kRecord.begin(), kRecord.end() - 1)},
                    BlockCase{"TrailingBytes", Join({kRecord, {0x00, 0x01}})},
                    BlockCase{"NineRecords", NineRecords()},
                    BlockCase{"CountPastTheEnd", {0xFF, 0x00, 0x00, 0x00, 0x01}}),
    [](const testing::TestParamInfo<BlockCase>& row) { return std::string(row.param.name); });

TEST(ProgrammingOrder, RecordsNeedEraseAndStartAndEndSetsTheVersion) {
    UnitBench bench(UnitConfig{.applicationVersion = 0x00010000, .programmedVersion = 0x00010002});
    const Bytes eight =
        Join({kRecord, kRecord, kRecord, kRecord, kRecord, kRecord, kRecord, kRecord});
    ASSERT_TRUE(bench.exchange(ProgramRecords, eight));
    EXPECT_EQ(bench.session.response()[1], 0);  // not started
    EXPECT_EQ(bench.status(ProgramStart), 0);   // not erased
    EXPECT_EQ(bench.status(EraseApplication), 1);
    EXPECT_EQ(bench.unit.applicationVersion(), kNoApplication);
    EXPECT_EQ(bench.status(ProgramStart), 1);
    ASSERT_TRUE(bench.exchange(ProgramRecords, eight));
    EXPECT_EQ(bench.session.response()[1], 1);
    EXPECT_EQ(bench.unit.programmedRecordCount(), 8u);
    EXPECT_FALSE(bench.unit.programmingComplete());
    EXPECT_EQ(bench.status(ProgramEnd), 1);
    EXPECT_TRUE(bench.unit.programmingComplete());
    EXPECT_EQ(bench.unit.applicationVersion(), 0x00010002u);
    // Straight after it, the same command reads as a retransmission and gets the same answer;
    // after anything else there is nothing in progress to end.
    EXPECT_EQ(bench.status(ProgramEnd), 1);
    ASSERT_TRUE(bench.exchange(ReadApplicationVersion));
    EXPECT_EQ(bench.status(ProgramEnd), 0);
}

}  // namespace
