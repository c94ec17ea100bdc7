/*
 * Tests the firmware update worker, `bootload_thread`, against the simulated unit from
 * `SequenceFixture`, and the identity check through `FuzzCheckIdentity`. Each test sets the global
 * flags and unit faults, runs the worker on the test thread, and then reads the outcome reports,
 * progress positions and command codes back from the recorder and the unit. A `RewritingTransport`
 * can sit between the worker and the unit to replace the payload of one command's answer.
 * Parameterized tables cover every outcome path and every identity answer.
 */
#include "bootloader/sequence/update_sequence.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "rewriting_transport.h"
#include "sequence_fixture.h"

// Returns 1 when the bytes are an accepted ReadBootInfo answer and 0 otherwise, as the last test
// in this file checks.
int FuzzCheckIdentity(const std::uint8_t* data, std::size_t size);

namespace {

using Ids = std::vector<std::uint32_t>;

// Adds helpers that read the recorded reports and received commands back after one update run.
class UpdateSequenceTest : public SequenceFixture {
  protected:
    // Runs the update worker on this thread against the simulated unit.
    void runUpdate(std::unique_ptr<Transport> pipe = nullptr) {
        // The worker reads its window and transport from `GlobalRequest`, so both must be set
        // before the call.
        GlobalRequest.window = window;
        // With no pipe given, a fresh fixture transport straight to the simulated unit is used.
        GlobalRequest.transport = pipe ? std::move(pipe) : transport();
        EXPECT_EQ(bootload_thread(&GlobalRequest), 0u);
        // A transport still left here would mean the worker never took ownership of it.
        EXPECT_EQ(GlobalRequest.transport, nullptr);  // handed to the shared session
    }
    // Matches the exact code, so a sequenced code and its plain form count as different commands.
    bool received(std::uint8_t command) const {
        auto codes = commandsReceived();
        return std::find(codes.begin(), codes.end(), command) != codes.end();
    }
    // Collects the wParam of each UM_PROGRESS_POSITION report in the order they were posted.
    std::vector<std::uintptr_t> positions() const {
        std::vector<std::uintptr_t> out;
        for (const SeenReport& r : recorder->reports())
            if (r.id == UM_PROGRESS_POSITION) out.push_back(r.wParam);
        return out;
    }
    const SeenReport* firstOf(std::uint32_t id) const {
        // The snapshot is kept in `reports_` so the returned pointer stays valid after this call
        // returns; the next call to `firstOf` replaces the snapshot and invalidates it.
        reports_ = recorder->reports();
        for (const SeenReport& r : reports_)
            if (r.id == id) return &r;
        return nullptr;
    }
    mutable std::vector<SeenReport> reports_;
};

// Every way the sequence can end, and that nothing is sent after a refusal.
struct OutcomeRow {
    const char* name;
    // Only the faults a row sets differ from the defaults; an empty set is a well-behaved unit.
    UnitFaults faults = {};
    // The answer to this command is rewritten to carry `rewritePayload`; 0: no rewrite.
    std::uint8_t rewriteCode = 0;
    std::vector<std::uint8_t> rewritePayload = {};
    // The one outcome report the run must post, such as UM_NO_RESPONSE or UM_UPDATE_FAILED.
    std::uint32_t outcome = 0;
    // Tells whether FactoryDefaults and RunApplication reached the unit, which shows where the
    // sequence stopped.
    bool factoryDefaultsSent = false;
    bool runApplicationSent = false;
    // The step a failure names, and how it failed.
    UpdateStep step = UpdateStep::Unnamed;
    // Checked only when a UM_UPDATE_FAILED report is present; success rows leave both at their
    // defaults.
    StepFailure how = StepFailure::Unknown;
};

class UpdateOutcomeTest : public UpdateSequenceTest,
                          public ::testing::WithParamInterface<OutcomeRow> {};

// Runs one table row through the whole sequence and checks its single outcome, the step and kind
// of any failure, and how far the commands got.
TEST_P(UpdateOutcomeTest, PostsTheOutcomeOfItsPath) {
    const OutcomeRow& row = GetParam();
    // Puts the FactoryDefaults step into every path, so a row can show whether the sequence
    // reached it.
    FactoryDefaultsFlag = 1;
    unit->setFaults(row.faults);
    std::unique_ptr<Transport> pipe = transport();
    // Wraps the plain transport only for rows that name a command, because code 0 means no
    // rewrite.
    if (row.rewriteCode != 0)
        pipe = std::make_unique<RewritingTransport>(std::move(pipe), row.rewriteCode,
                                                    row.rewritePayload);
    runUpdate(std::move(pipe));

    // Comparing against a list of one also proves that no second outcome was posted.
    EXPECT_EQ(OutcomeIds(recorder->reports()), Ids{row.outcome});
    if (const SeenReport* failed = firstOf(UM_UPDATE_FAILED)) {
        // A failure carries the step in wParam and the kind of failure in lParam.
        EXPECT_EQ(failed->wParam, static_cast<std::uintptr_t>(row.step));
        EXPECT_EQ(failed->lParam, static_cast<std::intptr_t>(row.how));
    }
    EXPECT_EQ(received(Sequenced(FactoryDefaults)), row.factoryDefaultsSent);
    EXPECT_EQ(received(Sequenced(RunApplication)), row.runApplicationSent);
    // Checked with at least one close, so the path to the end may close the link more than once.
    EXPECT_GE(link->closes.load(), 1u);  // every path closes the session
}

// Each of these helpers sets one fault and leaves every other field at its default.
UnitFaults Silent() {
    UnitFaults f;
    f.silent = true;
    return f;
}
UnitFaults RefuseErase() {
    UnitFaults f;
    f.refuseErase = true;
    return f;
}
// `n` counts ProgramRecords blocks from 1; RefuseBlock(1) refuses the very first block.
UnitFaults RefuseBlock(std::uint32_t n) {
    UnitFaults f;
    f.refuseBlock = n;
    return f;
}
UnitFaults RefuseEnd() {
    UnitFaults f;
    f.refuseProgramEnd = true;
    return f;
}
UnitFaults RefuseDefaults() {
    UnitFaults f;
    f.refuseFactoryDefaults = true;
    return f;
}

// Every row that refuses a step stops before RunApplication. Only FactoryDefaultsRefused has
// FactoryDefaults sent, since that command itself is the one refused. The two erase rows differ
// only in the rewritten payload: one byte {0} is refused, two bytes {0, 0} pass.
const OutcomeRow kOutcomeRows[] = {
    {.name = "ReadBootInfoUnanswered",
     .faults = Silent(),
     .outcome = UM_NO_RESPONSE,
     .factoryDefaultsSent = false,
     .runApplicationSent = false},
    {.name = "EraseRefused",
     .faults = RefuseErase(),
     .outcome = UM_UPDATE_FAILED,
     .factoryDefaultsSent = false,
     .runApplicationSent = false,
     .step = UpdateStep::Erase,
     .how = StepFailure::Refused},
    {.name = "EraseStatusOfFourBytesZero",
     .rewriteCode = EraseApplication,
     .rewritePayload = {0},
     .outcome = UM_UPDATE_FAILED,
     .factoryDefaultsSent = false,
     .runApplicationSent = false,
     .step = UpdateStep::Erase,
     .how = StepFailure::Refused},
    {.name = "EraseAnswerOfFiveBytesPasses",
     .rewriteCode = EraseApplication,
     .rewritePayload = {0, 0},
     .outcome = UM_UPDATE_SUCCEEDED,
     .factoryDefaultsSent = true,
     .runApplicationSent = true},
    {.name = "ProgramStartRefused",
     .rewriteCode = ProgramStart,
     .rewritePayload = {0},
     .outcome = UM_UPDATE_FAILED,
     .factoryDefaultsSent = false,
     .runApplicationSent = false,
     .step = UpdateStep::ProgramStart,
     .how = StepFailure::Refused},
    {.name = "BlockRefused",
     .faults = RefuseBlock(3),
     .outcome = UM_UPDATE_FAILED,
     .factoryDefaultsSent = false,
     .runApplicationSent = false,
     .step = UpdateStep::Records,
     .how = StepFailure::Refused},
    {.name = "FirstBlockRefused",
     .faults = RefuseBlock(1),
     .outcome = UM_UPDATE_FAILED,
     .factoryDefaultsSent = false,
     .runApplicationSent = false,
     .step = UpdateStep::Records,
     .how = StepFailure::Refused},
    {.name = "BlockAnsweredWithStatusTwo",
     .rewriteCode = ProgramRecords,
     .rewritePayload = {2},
     .outcome = UM_UPDATE_FAILED,
     .factoryDefaultsSent = false,
     .runApplicationSent = false,
     .step = UpdateStep::Records,
     .how = StepFailure::Refused},
    {.name = "BlockAnsweredWithoutStatus",
     .rewriteCode = ProgramRecords,
     .rewritePayload = {},
     .outcome = UM_UPDATE_FAILED,
     .factoryDefaultsSent = false,
     .runApplicationSent = false,
     .step = UpdateStep::Records,
     .how = StepFailure::Refused},
    {.name = "ProgramEndRefused",
     .faults = RefuseEnd(),
     .outcome = UM_UPDATE_FAILED,
     .factoryDefaultsSent = false,
     .runApplicationSent = false,
     .step = UpdateStep::ProgramEnd,
     .how = StepFailure::Refused},
    {.name = "FactoryDefaultsRefused",
     .faults = RefuseDefaults(),
     .outcome = UM_UPDATE_FAILED,
     .factoryDefaultsSent = true,
     .runApplicationSent = false,
     .step = UpdateStep::FactoryDefaults,
     .how = StepFailure::Refused},
    {.name = "AllStepsDone",
     .outcome = UM_UPDATE_SUCCEEDED,
     .factoryDefaultsSent = true,
     .runApplicationSent = true},
};

// The generator turns each row's `name` into the test name, so names must be unique and usable as
// identifiers.
INSTANTIATE_TEST_SUITE_P(Paths, UpdateOutcomeTest, ::testing::ValuesIn(kOutcomeRows),
                         [](const auto& row) { return std::string(row.param.name); });

// Refusing block 2 leaves ProgramRecords as the last code, sent exactly twice. The single progress
// position, 8, is the one posted after block 1 was accepted, which shows that a block carries 8
// records.
TEST_F(UpdateSequenceTest, RefusedBlockStopsTheSequenceAtOnce) {
    FactoryDefaultsFlag = 1;
    unit->setFaults(RefuseBlock(2));
    runUpdate();
    const auto codes = commandsReceived();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), Sequenced(ProgramRecords));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), Sequenced(ProgramRecords)), 2);
    EXPECT_FALSE(received(Sequenced(ProgramEnd)));
    EXPECT_FALSE(received(Sequenced(FactoryDefaults)));
    EXPECT_EQ(positions(), std::vector<std::uintptr_t>{8});
}

// ReadBootInfo answers: which units are accepted, and when sequenced commands are switched on.
struct IdentityRow {
    const char* name;
    std::uint16_t version;
    bool announcesSequenced;
    std::string model;
    std::uint32_t outcome;
    std::uint32_t sequencedMode;
};

class IdentityTest : public UpdateSequenceTest,
                     public ::testing::WithParamInterface<IdentityRow> {};

// Sets up the unit's identity answer and runs the update with neither option chosen, so only the
// identity decision matters.
TEST_P(IdentityTest, AcceptsOnlyTheBuildModelWithAnAcceptedBootloader) {
    const IdentityRow& row = GetParam();
    UnitConfig config;
    config.bootloaderVersion = row.version;
    config.announcesSequenced = row.announcesSequenced;
    config.modelName = row.model;
    startUnit(config);
    UpdateFirmwareFlag = 0;  // neither box: an accepted unit goes straight to RunApplication
    FactoryDefaultsFlag = 0;
    runUpdate();
    EXPECT_EQ(OutcomeIds(recorder->reports()), Ids{row.outcome});
    // `SequencedMode` follows the unit's announcement even when the unit is refused, as
    // SixBytesNoName shows with mode 1.
    EXPECT_EQ(SequencedMode.load(), row.sequencedMode);
    if (row.outcome == UM_WRONG_RESPONSE) {
        // A refused identity ends the run after the plain ReadBootInfo, with nothing sequenced
        // sent after it.
        EXPECT_EQ(commandsReceived(), std::vector<std::uint8_t>{ReadBootInfo});
    }
}

// Only version 0x0100 with the exact name is accepted. The name is read up to its first zero byte,
// and the comparison is case-sensitive. For the buffer rows, 5 name bytes plus 122 zeros make 127
// bytes, which fit; 123 zeros make 128 bytes, which are refused.
INSTANTIATE_TEST_SUITE_P(
    Answers, IdentityTest,
    ::testing::Values(
        IdentityRow{"FiveBytesNoName", 0x0100, false, "", UM_WRONG_RESPONSE, 0},
        IdentityRow{"SixBytesNoName", 0x0100, true, "", UM_WRONG_RESPONSE, 1},
        IdentityRow{"Version1_0", 0x0100, true, "TKM-1", UM_UPDATE_SUCCEEDED, 1},
        IdentityRow{"Version1_1", 0x0101, true, "TKM-1", UM_WRONG_RESPONSE, 1},
        IdentityRow{"NameEndsAtZeroByte", 0x0100, true, std::string("TKM-1\0xyz", 9),
                    UM_UPDATE_SUCCEEDED, 1},
        IdentityRow{"LowerCaseName", 0x0100, true, "tkm-1", UM_WRONG_RESPONSE, 1},
        IdentityRow{"OtherModel", 0x0100, true, "TKM-2", UM_WRONG_RESPONSE, 1},
        // Names that only begin alike are other models, either way round.
        IdentityRow{"NameBeginsWithOurs", 0x0100, true, "TKM-10", UM_WRONG_RESPONSE, 1},
        IdentityRow{"NameOursBeginsWith", 0x0100, true, "TKM-", UM_WRONG_RESPONSE, 1},
        // The name buffer holds 127 characters and the terminating zero.
        IdentityRow{"NameOf127BytesFits", 0x0100, true,
                    std::string("TKM-1") + std::string(122, '\0'), UM_UPDATE_SUCCEEDED, 1},
        IdentityRow{"NameOf128BytesRefused", 0x0100, true,
                    std::string("TKM-1") + std::string(123, '\0'), UM_WRONG_RESPONSE, 1},
        IdentityRow{"NameOf1000BytesRefused", 0x0100, true,
                    std::string("TKM-1") + std::string(995, 'x'), UM_WRONG_RESPONSE, 1}),
    [](const auto& row) { return std::string(row.param.name); });

// Runs a full update with FactoryDefaults and checks the progress range, every progress position,
// the progress texts, the command order, and that the unit now holds the release records.
TEST_F(UpdateSequenceTest, FullUpdateReportsProgressAndLeavesTheReleaseInTheUnit) {
    FactoryDefaultsFlag = 1;
    runUpdate();
    ASSERT_EQ(OutcomeIds(recorder->reports()), Ids{UM_UPDATE_SUCCEEDED});

    const SeenReport* range = firstOf(UM_PROGRESS_RANGE);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->wParam, 0u);
    // The range is the 6249 release records plus 10 for the FactoryDefaults step, which gives
    // 6259, the same 10 the FactoryDefaultsOnly test sees.
    EXPECT_EQ(range->lParam, 6259);

    const auto steps = positions();
    // One position per block of 8 records, rounded up, plus one for the defaults step. With 6249
    // records, 6256 / 8 gives 782 blocks, so 783 positions in all.
    ASSERT_EQ(steps.size(), (6249u + 7) / 8 + 1);
    // The first 781 positions step by 8 up to 6248. The last, partial block reports 6249, and the
    // defaults step reports 6259.
    for (std::size_t i = 0; i + 2 < steps.size(); ++i) EXPECT_EQ(steps[i], 8 * (i + 1)) << i;
    EXPECT_EQ(steps[steps.size() - 2], 6249u);
    EXPECT_EQ(steps.back(), 6259u);

    std::vector<std::u16string> texts;
    for (const SeenReport& r : recorder->reports())
        if (r.id == UM_PROGRESS_TEXT) texts.push_back(r.text);
    EXPECT_EQ(texts,
              (std::vector<std::u16string>{u"Progress: Initializing", u"Progress: Application",
                                           u"Progress: Factory Defaults"}));

    // The order of the commands: identity, version, erase, start, blocks, end, defaults, run.
    const auto codes = commandsReceived();
    ASSERT_GE(codes.size(), 7u);
    EXPECT_EQ(std::vector<std::uint8_t>(codes.begin(), codes.begin() + 4),
              (std::vector<std::uint8_t>{ReadBootInfo, Sequenced(ReadApplicationVersion),
                                         Sequenced(EraseApplication), Sequenced(ProgramStart)}));
    EXPECT_EQ(std::vector<std::uint8_t>(codes.end() - 3, codes.end()),
              (std::vector<std::uint8_t>{Sequenced(ProgramEnd), Sequenced(FactoryDefaults),
                                         Sequenced(RunApplication)}));

    // Walks the linked list of `ApplicationImage` records and copies each record's data bytes.
    std::vector<std::vector<std::uint8_t>> release;
    for (const HexRecord* r = ApplicationImage.head(); r != nullptr; r = r->next)
        release.emplace_back(r->data, r->data + r->length);
    ASSERT_EQ(release.size(), 6249u);
    // The unit must hold exactly these records in this order, with none dropped, repeated or
    // reordered.
    EXPECT_TRUE(unit->programmedRecords() == release);
    EXPECT_TRUE(unit->programmingComplete());
    EXPECT_EQ(unit->stats().factoryDefaults, 1u);
}

// With both options off, the range is 0, no position is posted, and only identity, version and
// RunApplication are sent.
TEST_F(UpdateSequenceTest, NeitherBoxTickedChecksTheUnitAndStartsItsApplication) {
    UpdateFirmwareFlag = 0;
    FactoryDefaultsFlag = 0;
    runUpdate();
    EXPECT_EQ(OutcomeIds(recorder->reports()), Ids{UM_UPDATE_SUCCEEDED});
    const SeenReport* range = firstOf(UM_PROGRESS_RANGE);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->lParam, 0);
    EXPECT_TRUE(positions().empty());
    EXPECT_EQ(commandsReceived(),
              (std::vector<std::uint8_t>{ReadBootInfo, Sequenced(ReadApplicationVersion),
                                         Sequenced(RunApplication)}));
}

// The FactoryDefaults step alone sets the range to 10 and posts the single position 10, with no
// erase or programming.
TEST_F(UpdateSequenceTest, FactoryDefaultsOnlySendsNoProgramming) {
    UpdateFirmwareFlag = 0;
    FactoryDefaultsFlag = 1;
    runUpdate();
    EXPECT_EQ(OutcomeIds(recorder->reports()), Ids{UM_UPDATE_SUCCEEDED});
    const SeenReport* range = firstOf(UM_PROGRESS_RANGE);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->lParam, 10);
    EXPECT_EQ(positions(), std::vector<std::uintptr_t>{10});
    EXPECT_EQ(commandsReceived(),
              (std::vector<std::uint8_t>{ReadBootInfo, Sequenced(ReadApplicationVersion),
                                         Sequenced(FactoryDefaults), Sequenced(RunApplication)}));
}

// The unit answers 100 blocks and then goes silent, so the last position is 800 (100 blocks × 8
// records).
TEST_F(UpdateSequenceTest, UnitFallingSilentMidImageFailsAboutFourSecondsAfterTheLastBlock) {
    UnitFaults faults;
    faults.stopAfterBlock = 100;
    unit->setFaults(faults);
    runUpdate();
    ASSERT_EQ(OutcomeIds(recorder->reports()), Ids{UM_UPDATE_FAILED});
    EXPECT_EQ(positions().back(), 800u);

    std::uint32_t lastBlockAt = 0;
    int blocks = 0;
    for (const auto& event : unit->log()) {
        // `blocks` counts every ProgramRecords frame, retries included; `lastBlockAt` is the send
        // time of the 100th, the last one answered.
        if (event.command == Sequenced(ProgramRecords) && ++blocks == 100) lastBlockAt = event.atMs;
    }
    ASSERT_EQ(blocks, 101 + 4);  // block 101 went out five times unanswered
    const SeenReport* failed = firstOf(UM_UPDATE_FAILED);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->wParam, static_cast<std::uintptr_t>(UpdateStep::Records));
    EXPECT_EQ(failed->lParam, static_cast<std::intptr_t>(StepFailure::Unanswered));
    // The failure time is measured from the last answered block. Five unanswered sends of block
    // 101 take at least 4000 ms in all, and the test allows at most 100 ms more.
    const std::uint32_t after = failed->atMs - lastBlockAt;
    EXPECT_GE(after, 4000u);
    EXPECT_LE(after, 4100u);
}

// Answers of every length up to beyond the name buffer, accepted only in the one right shape.
TEST(CheckIdentity, ReadsNothingPastTheAnswerAtAnyLength) {
    // The fixed seed makes the 300 random answers the same on every run, and none of them may be
    // accepted.
    std::mt19937 random(7);
    for (std::size_t length = 0; length < 300; ++length) {
        std::vector<std::uint8_t> answer(length);
        for (auto& byte : answer) byte = static_cast<std::uint8_t>(random());
        EXPECT_EQ(FuzzCheckIdentity(answer.data(), answer.size()), 0) << length;
    }
    const std::vector<std::uint8_t> right{0x01, 0x01, 0x00, 0x01, 'T', 'K',
                                          'M',  '-',  '1',  0xAA, 0xBB};
    // The exact answer is accepted only at its full 11 bytes; every shorter prefix, including
    // length 0, is refused.
    for (std::size_t length = 0; length <= right.size(); ++length)
        EXPECT_EQ(FuzzCheckIdentity(right.data(), length), length == right.size() ? 1 : 0)
            << length;
}

}  // namespace
