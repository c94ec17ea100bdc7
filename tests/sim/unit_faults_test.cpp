// The unit's fault controls, seen from a real session: what fails, what the retransmission
// budget recovers, and that the session never takes a wrong answer.
#include <gtest/gtest.h>

#include <string>

#include "unit_test_support.h"

namespace {

// Builds a default UnitFaults with one change applied. The plain function pointer accepts only
// captureless lambdas, so each table row reads as a single field changed from the defaults.
UnitFaults Faults(void (*change)(UnitFaults&)) {
    UnitFaults faults;
    change(faults);
    return faults;
}

struct Recovery {
    const char* name;
    UnitFaults faults;
    bool answered;
    std::uint32_t transmissions;  // frames the unit received for the one exchange
};

class FaultRecovery : public testing::TestWithParam<Recovery> {};

// The default exchange sends at most five transmissions, 1000 ms apart. A failing row therefore
// expects five frames, and a row answered on the nth try expects n.
TEST_P(FaultRecovery, SequencedQueryWithinFiveTransmissions) {
    const Recovery& r = GetParam();
    UnitBench bench;
    // Brings the session up with no faults in place, so the fault settings apply to the one
    // measured exchange alone.
    ASSERT_TRUE(bench.exchange(ReadBootInfo));
    bench.unit.setFaults(r.faults);
    // The unit's frame counter is cumulative, so it is read here and the difference is taken after
    // the exchange.
    const std::uint32_t before = bench.unit.stats().framesReceived;
    EXPECT_EQ(bench.exchange(Sequenced(ReadApplicationVersion)), r.answered);
    EXPECT_EQ(bench.unit.stats().framesReceived - before, r.transmissions);
    if (r.answered) {
        EXPECT_EQ(bench.session.responseLength(), 7);
        EXPECT_EQ(bench.session.response()[0], ReadApplicationVersion);
    }
}

// Worked examples: with two corrupt CRCs, answers one and two are dropped and the third is taken,
// giving 3 frames. A 1500 ms delay outlasts one 1000 ms spacing, so a second frame goes out before
// an answer is taken, giving 2. A 6000 ms delay outlasts the roughly 4000 ms that five
// transmissions span, so the exchange fails after 5.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultRecovery,
    testing::Values(
        Recovery{"Silent", Faults([](UnitFaults& f) { f.silent = true; }), false, 5},
        Recovery{"TwoCorruptCrcs", Faults([](UnitFaults& f) { f.corruptCrcAnswers = 2; }), true, 3},
        Recovery{"AlwaysCorrupt", Faults([](UnitFaults& f) { f.corruptCrcAnswers = kAlways; }),
                 false, 5},
        Recovery{"OneWrongCommand", Faults([](UnitFaults& f) { f.wrongCommandAnswers = 1; }), true,
                 2},
        Recovery{"AlwaysWrongCommand",
                 Faults([](UnitFaults& f) { f.wrongCommandAnswers = kAlways; }), false, 5},
        Recovery{"OneWrongSequence", Faults([](UnitFaults& f) { f.wrongSequenceAnswers = 1; }),
                 true, 2},
        Recovery{"AlwaysWrongSequence",
                 Faults([](UnitFaults& f) { f.wrongSequenceAnswers = kAlways; }), false, 5},
        Recovery{"EveryAnswerLost", Faults([](UnitFaults& f) { f.dropEveryNth = 1; }), false, 5},
        Recovery{"SlowerThanOneSpacing", Faults([](UnitFaults& f) { f.answerDelayMs = 1500; }),
                 true, 2},
        Recovery{"SlowerThanTheBudget", Faults([](UnitFaults& f) { f.answerDelayMs = 6000; }),
                 false, 5}),
    [](const testing::TestParamInfo<Recovery>& row) { return std::string(row.param.name); });

struct Refusal {
    const char* name;
    UnitFaults faults;
    int failingStep;  // 0 erase, 1 start, 2.. blocks, 100 end, 101 factory defaults
};

class Refusals : public testing::TestWithParam<Refusal> {};

// Runs erase, start, four blocks, end, factory defaults; reports the first step answered
// with anything but status 1.
TEST_P(Refusals, FailAtTheirStep) {
    UnitBench bench;
    bench.unit.setFaults(GetParam().faults);
    const Bytes block = HexRecordBytes(0x0000, {9, 9});
    int failed = -1;
    // The variable `failed` stays at -1 while steps pass. Every later step is guarded by `failed <
    // 0`, so only the first refusal is recorded and nothing after it is sent.
    if (bench.status(EraseApplication) != 1) failed = 0;
    if (failed < 0 && bench.status(ProgramStart) != 1) failed = 1;
    // Blocks are steps 2 to 5, and each block uses its own address. A block fails either when its
    // exchange gets no answer or when the status byte in the answer is not 1.
    for (int b = 0; failed < 0 && b < 4; ++b) {
        const Bytes record = HexRecordBytes(static_cast<std::uint16_t>(b * 2), {9, 9});
        if (!bench.exchange(ProgramRecords, record) || bench.session.response()[1] != 1)
            failed = 2 + b;
    }
    if (failed < 0 && bench.status(ProgramEnd) != 1) failed = 100;
    if (failed < 0 && bench.status(FactoryDefaults) != 1) failed = 101;
    EXPECT_EQ(failed, GetParam().failingStep);
}

// Both refuseBlock = 3 and stopAfterBlock = 2 land on the third block sent (b = 2), which is step
// 4. A refused block is answered with a non-1 status; a stopped unit does not answer at all.
INSTANTIATE_TEST_SUITE_P(
    Steps, Refusals,
    testing::Values(
        Refusal{"None", {}, -1},
        Refusal{"Erase", Faults([](UnitFaults& f) { f.refuseErase = true; }), 0},
        Refusal{"ThirdBlock", Faults([](UnitFaults& f) { f.refuseBlock = 3; }), 4},
        Refusal{"ProgramEnd", Faults([](UnitFaults& f) { f.refuseProgramEnd = true; }), 100},
        Refusal{"FactoryDefaults", Faults([](UnitFaults& f) { f.refuseFactoryDefaults = true; }),
                101},
        Refusal{"StopAfterSecondBlock", Faults([](UnitFaults& f) { f.stopAfterBlock = 2; }), 4}),
    [](const testing::TestParamInfo<Refusal>& row) { return std::string(row.param.name); });

TEST(UnitFaultControls, StoppedUnitStaysSilentUntilTheFaultIsLifted) {
    UnitBench bench;
    bench.unit.setFaults(Faults([](UnitFaults& f) { f.stopAfterBlock = 1; }));
    ASSERT_EQ(bench.status(EraseApplication), 1);
    ASSERT_EQ(bench.status(ProgramStart), 1);
    ASSERT_TRUE(bench.exchange(ProgramRecords, HexRecordBytes(0, {1})));
    // Time of the last answer. The elapsed time is measured from here until the next exchange
    // gives up.
    const std::uint32_t lastAnswer = bench.clock.peek();
    EXPECT_FALSE(bench.exchange(ProgramRecords, HexRecordBytes(1, {2})));
    // Five transmissions one second apart: the failure comes about four seconds later.
    EXPECT_NEAR(static_cast<double>(bench.clock.peek() - lastAnswer), 4000.0, 20.0);
    // Once stopped, the unit ignores every command, not only further blocks.
    EXPECT_FALSE(bench.exchange(ReadBootInfo));
    // Clearing the faults with an empty UnitFaults brings the answers back.
    bench.unit.setFaults({});
    EXPECT_TRUE(bench.exchange(ReadBootInfo));
}

// An answer that arrives twice: the copy nobody read is gone with the next send (as on the
// real transport); kept instead, it reaches the next exchange, which must not take it.
TEST(UnitFaultControls, DuplicateAnswersNeverPassForTheNextCommand) {
    for (const bool dropUnread : {true, false}) {
        UnitBench bench;
        bench.link.dropUnreadOnSend = dropUnread;
        bench.unit.setFaults(Faults([](UnitFaults& f) { f.duplicateAnswers = true; }));
        ASSERT_TRUE(bench.exchange(ReadBootInfo));
        // The duplicate of the ReadBootInfo answer must not be taken for this one. The length and
        // the command byte prove the answer is the right one.
        ASSERT_TRUE(bench.exchange(ReadApplicationVersion));
        EXPECT_EQ(bench.session.responseLength(), 7) << dropUnread;
        EXPECT_EQ(bench.session.response()[0], ReadApplicationVersion);
        ASSERT_TRUE(bench.exchange(Sequenced(ReadApplicationVersion)));
        // ProgramEnd with nothing in progress answers with a 4-byte status answer whose status is
        // 0. A leftover 7-byte version answer would therefore fail both checks.
        ASSERT_TRUE(bench.exchange(Sequenced(ProgramEnd)));  // refused: nothing in progress
        EXPECT_EQ(bench.session.response()[1], 0);
        EXPECT_EQ(bench.session.responseLength(), 4);
    }
}

TEST(UnitFaultControls, RandomLossIsReproducibleFromItsSeed) {
    const auto lostOf = [](std::uint32_t seed) {
        UnitBench bench;
        bench.unit.setFaults(Faults([](UnitFaults& f) { f.dropFraction = 0.5; }));
        // The fraction is set first and then read back, so the seed can be changed without
        // resetting the rest of the faults.
        UnitFaults faults = bench.unit.faults();
        faults.dropSeed = seed;
        bench.unit.setFaults(faults);
        // One transmission with a 10 ms spacing means a lost answer is never recovered by a retry,
        // so each loss shows in answersDropped. The exchange results themselves are not checked.
        for (int i = 0; i < 40; ++i) bench.exchange(ReadApplicationVersion, {}, 1, 10);
        return bench.unit.stats().answersDropped;
    };
    EXPECT_EQ(lostOf(11), lostOf(11));
    // With 40 exchanges at a 0.5 loss rate, about 20 are expected to be lost. The bounds of 8 and
    // 32 only rule out losing none or losing all.
    EXPECT_GT(lostOf(11), 8u);
    EXPECT_LT(lostOf(11), 32u);
}

TEST(InProcessLink, OpenCloseAndBreak) {
    UnitBench bench;
    EXPECT_EQ(bench.session.transport()->isOpen(), 1);
    bench.link.broken = true;
    EXPECT_FALSE(bench.exchange(ReadBootInfo));
    // A broken link delivers nothing: the unit counts no frames at all.
    EXPECT_EQ(bench.unit.stats().framesReceived, 0u);
    bench.link.broken = false;
    bench.link.refuseOpen = true;
    // While opening is refused, close still succeeds and open returns 0. Lifting the refusal lets
    // open return 1, and exchanges work again.
    EXPECT_EQ(bench.session.close(), 1);
    EXPECT_EQ(bench.session.open(), 0);
    bench.link.refuseOpen = false;
    EXPECT_EQ(bench.session.open(), 1);
    EXPECT_TRUE(bench.exchange(ReadBootInfo));
    EXPECT_EQ(bench.session.transport()->kindName(), u"IN-PROCESS");
}

}  // namespace

namespace {

struct ReceiveWait {
    const char* name;
    std::uint32_t answerDelayMs;  // kAlways: no answer at all
    std::uint32_t timeoutMs;
    int expectedBytes;  // > 0: an answer
    std::uint32_t expectedWaitMs;
};

class InProcessReceive : public testing::TestWithParam<ReceiveWait> {};

// A receive waits through the clock: one poll step when asked to look once, never past the
// moment the next answer is due, never longer than asked.
TEST_P(InProcessReceive, WaitsOnTheClockAsLongAsItShould) {
    const ReceiveWait& w = GetParam();
    FakeClock clock(500);
    SimulatedUnit unit;
    InProcessLink link(unit, clock);
    link.pollStepMs = 10;
    UnitFaults faults;
    // The value kAlways in the delay field stands for a silent unit, and the delay is then reset
    // to 0.
    faults.silent = w.answerDelayMs == kAlways;
    faults.answerDelayMs = faults.silent ? 0 : w.answerDelayMs;
    unit.setFaults(faults);
    InProcessTransport transport(link);
    ASSERT_EQ(transport.open(0), 1);
    const Bytes command = FrameFor({0x01});
    transport.send(command.data(), static_cast<int>(command.size()), 0);
    std::uint8_t buffer[64];
    const std::uint32_t before = clock.peek();
    // A timeout of 0 means the receive looks once, waiting at most one poll step.
    const int n = transport.receive(buffer, sizeof buffer, w.timeoutMs);
    EXPECT_EQ(n > 0, w.expectedBytes > 0);
    EXPECT_EQ(clock.peek() - before, w.expectedWaitMs);
}

// Worked examples with a 10 ms poll step: an answer due at 3 ms is waited for and taken after 3
// ms. An answer due at 25 ms is past the single step, so the receive returns nothing after 10 ms.
// With a 50 ms timeout, an answer at 37 ms is taken at 37 ms, and silence costs the full 50 ms.
INSTANTIATE_TEST_SUITE_P(Waits, InProcessReceive,
                         testing::Values(ReceiveWait{"AnswerReady", 0, 0, 1, 0},
                                         ReceiveWait{"LookOnceSilent", kAlways, 0, 0, 10},
                                         ReceiveWait{"LookOnceAnswerWithinTheStep", 3, 0, 1, 3},
                                         ReceiveWait{"LookOnceAnswerAfterTheStep", 25, 0, 0, 10},
                                         ReceiveWait{"TimeoutAnswerInTime", 37, 50, 1, 37},
                                         ReceiveWait{"TimeoutSilent", kAlways, 50, 0, 50}),
                         [](const testing::TestParamInfo<ReceiveWait>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
