// What the simulated unit answers, mode by mode, through a real session on the in-process pair.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "unit_test_support.h"

// Defined with the fuzz entry point; SurvivesRandomMessages calls it so that the message splitting
// and the answer-size check run in ordinary tests too.
int FuzzSimulatedUnit(const std::uint8_t* data, std::size_t size);

namespace {

// One configuration and the exact payload its ReadBootInfo answer must carry.
struct BootInfoCase {
    const char* name;
    UnitConfig config;
    Bytes expected;  // answer payload
};

// Starts from the default configuration and applies one change, so each case states only how it
// differs.
UnitConfig With(void (*change)(UnitConfig&)) {
    UnitConfig config;
    change(config);
    return config;
}

class BootInfo : public testing::TestWithParam<BootInfoCase> {};

TEST_P(BootInfo, AnswersVersionAnnouncementAndModel) {
    UnitBench bench(GetParam().config);
    ASSERT_TRUE(bench.exchange(ReadBootInfo));
    EXPECT_EQ(bench.payload(), GetParam().expected);
}

// Comparing the cases: the first byte is 0x01 in the bootloader and 0x00 in the application. The
// next byte follows bootloaderVersion. The 0x01 after it appears only when announcesSequenced is
// set. The model name's bytes come last, as given and without a terminator. With neither a name
// nor the announcement, only the first two bytes remain.
INSTANTIATE_TEST_SUITE_P(
    Units, BootInfo,
    testing::Values(BootInfoCase{"Bootloader", {}, {0x01, 0x00, 0x01, 'T', 'K', 'M', '-', '1'}},
                    BootInfoCase{"NoSequencedCommands",
                                 With([](UnitConfig& c) { c.announcesSequenced = false; }),
                                 {0x01, 0x00, 'T', 'K', 'M', '-', '1'}},
                    BootInfoCase{"Application",
                                 With([](UnitConfig& c) { c.startMode = UnitMode::Application; }),
                                 {0x00, 0x00, 0x01, 'T', 'K', 'M', '-', '1'}},
                    BootInfoCase{"NewerBootloader",
                                 With([](UnitConfig& c) { c.bootloaderVersion = 0x0101; }),
                                 {0x01, 0x01, 0x01, 'T', 'K', 'M', '-', '1'}},
                    BootInfoCase{"OtherModel",
                                 With([](UnitConfig& c) { c.modelName = "tkm-1"; }),
                                 {0x01, 0x00, 0x01, 't', 'k', 'm', '-', '1'}},
                    BootInfoCase{"NoNameFiveBytes",
                                 With([](UnitConfig& c) {
                                     c.modelName.clear();
                                     c.announcesSequenced = false;
                                 }),
                                 {0x01, 0x00}}),
    [](const testing::TestParamInfo<BootInfoCase>& row) { return std::string(row.param.name); });

// 0x00020003 comes out as 03 00 02 00, least significant byte first over all four bytes.
TEST(UnitAnswers, ApplicationVersionLeastSignificantFirstInBothForms) {
    UnitBench bench(With([](UnitConfig& c) { c.applicationVersion = 0x00020003; }));
    ASSERT_TRUE(bench.exchange(ReadApplicationVersion));
    EXPECT_EQ(bench.payload(), (Bytes{0x03, 0x00, 0x02, 0x00}));
    // ReadBootInfo goes first because the sequenced form is answered only after the announcement
    // has been read, as the next test shows.
    ASSERT_TRUE(bench.exchange(ReadBootInfo));
    ASSERT_TRUE(bench.exchange(Sequenced(ReadApplicationVersion)));
    EXPECT_EQ(bench.payload(), (Bytes{0x03, 0x00, 0x02, 0x00}));

    // kNoApplication reads back as four 0xFF bytes.
    UnitBench empty(With([](UnitConfig& c) { c.applicationVersion = kNoApplication; }));
    ASSERT_TRUE(empty.exchange(ReadApplicationVersion));
    EXPECT_EQ(empty.payload(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(UnitAnswers, SequencedFormsNeedTheAnnouncement) {
    UnitBench bench(With([](UnitConfig& c) { c.announcesSequenced = false; }));
    ASSERT_TRUE(bench.exchange(ReadBootInfo));
    // Without the announcement the sequenced form gets no answer, while the plain form still does.
    EXPECT_FALSE(bench.exchange(Sequenced(ReadApplicationVersion), {}, 2, 100));
    EXPECT_TRUE(bench.exchange(ReadApplicationVersion));
}

TEST(UnitModes, EnterBootloadRestartsIntoTheBootloaderAfterTheDelay) {
    UnitBench bench(With([](UnitConfig& c) {
        c.startMode = UnitMode::Application;
        c.enterBootloadDelayMs = 3000;
    }));
    // -1 is the bench's result when no answer comes back.
    EXPECT_EQ(bench.status(EraseApplication), -1);  // the application ignores the erase
    ASSERT_TRUE(bench.exchange(EnterBootload));
    // The delay counts from the moment of this answer.
    const std::uint32_t answered = bench.clock.peek();
    EXPECT_EQ(bench.unit.mode(bench.clock.peek()), UnitMode::Restarting);
    EXPECT_FALSE(bench.exchange(ReadBootInfo, {}, 2, 500));  // restarting: silent
    // The silent exchange already moved the clock, so only what is left of the 3000 ms since the
    // answer is added. This lands exactly at the end of the delay.
    bench.clock.advance(3000 - (bench.clock.peek() - answered));
    ASSERT_TRUE(bench.exchange(ReadBootInfo));
    // 0x01 in the first byte is the bootloader's value, as in the BootInfo cases.
    EXPECT_EQ(bench.payload()[0], 0x01);
    EXPECT_EQ(bench.unit.mode(bench.clock.peek()), UnitMode::Bootloader);
    EXPECT_EQ(bench.unit.stats().enterBootloads, 1u);
}

// A running application answers the queries and EnterBootload, and nothing of the bootloader's:
// an updater that goes on regardless hears nothing back, and the unit stays as it was.
TEST(UnitModes, ApplicationIgnoresEveryBootloaderCommand) {
    UnitBench bench(With([](UnitConfig& c) { c.startMode = UnitMode::Application; }));
    ASSERT_TRUE(bench.exchange(ReadBootInfo));
    // Every bootloader command, plus sequenced forms. ProgramRecords is sent separately because it
    // needs a payload, which is why the expected count below is one more than this array.
    const std::uint8_t ignored[] = {EraseApplication,
                                    ProgramStart,
                                    ProgramEnd,
                                    FactoryDefaults,
                                    RunApplication,
                                    ExitBootload,
                                    Sequenced(EraseApplication),
                                    Sequenced(ReadApplicationVersion)};
    for (const std::uint8_t code : ignored)
        EXPECT_FALSE(bench.exchange(code, {}, 1, 100)) << int(code);
    EXPECT_FALSE(bench.exchange(ProgramRecords, {0x00, 0x00, 0x00, 0x01, 0xFF}, 1, 100));
    EXPECT_EQ(bench.unit.stats().ignoredByApplication, std::size(ignored) + 1);
    EXPECT_EQ(bench.unit.stats().erases, 0u);
    EXPECT_EQ(bench.unit.mode(bench.clock.peek()), UnitMode::Application);
    // The version is still the default, so neither an erase nor any programming took effect.
    EXPECT_EQ(bench.unit.applicationVersion(), 0x00010000u);
    // Its own commands are still answered.
    EXPECT_TRUE(bench.exchange(ReadApplicationVersion));
    EXPECT_TRUE(bench.exchange(EnterBootload));
}

TEST(UnitModes, RunApplicationAndExitBootloadLeaveTheBootloader) {
    // Each command is checked on a fresh bench. The sequenced forms work because ReadBootInfo
    // comes first.
    const std::uint8_t leaves[] = {RunApplication, ExitBootload, Sequenced(RunApplication),
                                   Sequenced(ExitBootload)};
    for (const std::uint8_t leave : leaves) {
        UnitBench bench;
        ASSERT_TRUE(bench.exchange(ReadBootInfo));
        EXPECT_TRUE(bench.exchange(leave)) << int(leave);
        EXPECT_EQ(bench.unit.mode(bench.clock.peek()), UnitMode::Application) << int(leave);
        ASSERT_TRUE(bench.exchange(ReadBootInfo));
        EXPECT_EQ(bench.payload()[0], 0x00);
    }
}

TEST(UnitModes, WithoutAnApplicationTheBootloaderStays) {
    UnitBench bench(With([](UnitConfig& c) { c.applicationVersion = kNoApplication; }));
    // RunApplication is answered even with no application present, but the mode stays Bootloader.
    EXPECT_TRUE(bench.exchange(RunApplication));
    EXPECT_EQ(bench.unit.mode(bench.clock.peek()), UnitMode::Bootloader);
}

// Sequence numbers at the unit: the next number is done, the same number again is only
// answered again, anything else is not answered.
TEST(UnitSequence, RetransmissionIsAnsweredNotRedone) {
    // The unit is driven directly, with no bench, and all at time 0. handleFrame returns the
    // answers to be sent.
    SimulatedUnit unit;
    std::uint32_t now = 0;
    const Bytes info = FrameFor({0x01});
    ASSERT_EQ(unit.handleFrame(info.data(), info.size(), now).size(), 1u);
    const Bytes start = FrameFor({0x82, 0, 0, 0, 1});
    // The same frame twice with sequence number 1: the second gets an identical answer, but erases
    // stays at 1 and retransmissions counts it.
    auto first = unit.handleFrame(start.data(), start.size(), now);
    auto again = unit.handleFrame(start.data(), start.size(), now);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(first, again);
    EXPECT_EQ(Decoded(first[0]), (Bytes{0x82, 0, 0, 0, 1, 0x01}));
    EXPECT_EQ(unit.stats().erases, 1u);
    EXPECT_EQ(unit.stats().retransmissions, 1u);

    // Sequence 3 after 1 skips 2, so it gets no answer and counts one sequence error. 2 is then
    // accepted.
    const Bytes skipped = FrameFor({0x8E, 0, 0, 0, 3});
    EXPECT_TRUE(unit.handleFrame(skipped.data(), skipped.size(), now).empty());
    EXPECT_EQ(unit.stats().sequenceErrors, 1u);
    const Bytes next = FrameFor({0x8E, 0, 0, 0, 2});
    ASSERT_EQ(unit.handleFrame(next.data(), next.size(), now).size(), 1u);
    // A ReadBootInfo starts the count again.
    unit.handleFrame(info.data(), info.size(), now);
    const Bytes restarted = FrameFor({0x89, 0, 0, 0, 1});
    EXPECT_EQ(Decoded(unit.handleFrame(restarted.data(), restarted.size(), now).at(0)),
              (Bytes{0x89, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}));  // erased: no application
}

TEST(UnitDelivery, DelayedAnswersWaitInOrder) {
    SimulatedUnit unit;
    UnitFaults faults;
    // Every answer is held for 250 ms after its message arrived.
    faults.answerDelayMs = 250;
    unit.setFaults(faults);
    const Bytes info = FrameFor({0x01});
    const Bytes version = FrameFor({0x09});
    // While answers are delayed, handleFrame returns nothing; receiveMessage queues the second
    // message the same way.
    EXPECT_TRUE(unit.handleFrame(info.data(), info.size(), 100).empty());
    unit.receiveMessage(version.data(), version.size(), 200);
    // The first answer is due at 100 + 250 = 350 and the second at 200 + 250 = 450. At 349 nothing
    // is due. At 460 both come out in arrival order, and the queue is then empty.
    EXPECT_EQ(unit.nextDueMs(), 350u);
    EXPECT_TRUE(unit.takeDue(349).empty());
    auto due = unit.takeDue(460);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(Decoded(due[0])[0], 0x01);
    EXPECT_EQ(Decoded(due[1])[0], 0x09);
    EXPECT_FALSE(unit.nextDueMs().has_value());
}

// Messages that hold no valid frame are counted and never answered.
TEST(UnitDelivery, MalformedMessagesAreNotAnswered) {
    SimulatedUnit unit;
    Bytes badCrc = FrameFor({0x01});
    // Flipping one bit of a frame byte makes the frame's CRC no longer match.
    badCrc[2] ^= 0x40;
    Bytes truncated = FrameFor({0x01});
    truncated.pop_back();
    // The messages are: empty, bare single bytes and pairs, the two broken frames, a 0x82 command
    // with two bytes after it where the other tests send four, and two 5000-byte runs.
    const std::vector<Bytes> messages = {{},
                                         {0x01},
                                         {0x04},
                                         {0x01, 0x04},
                                         {0x01, 0x10},
                                         badCrc,
                                         truncated,
                                         FrameFor({0x82, 0, 0}),
                                         Bytes(5000, 0x10),
                                         Bytes(5000, 0x55)};
    for (const auto& message : messages) {
        EXPECT_TRUE(unit.handleFrame(message.data(), message.size(), 0).empty()) << message.size();
    }
    // Each message counts as exactly one rejection.
    EXPECT_EQ(unit.stats().framesRejected, messages.size());
}

// Random messages built from valid frames, markers and noise, in every mode combination.
TEST(UnitDelivery, SurvivesRandomMessages) {
    // A fixed seed makes every run produce the same inputs.
    std::mt19937 random(4242);
    const Bytes pieces[] = {FrameFor({0x01}),
                            FrameFor({0x02}),
                            FrameFor({0x0E}),
                            FrameFor({0x0F}),
                            FrameFor({0x04}),
                            FrameFor({0x82, 0, 0, 0, 1}),
                            FrameFor({0x8E, 0, 0, 0, 2}),
                            FrameFor({0x03, 0x01, 0, 0, 0, 7, 0xF8}),
                            FrameFor({0x83, 0, 0, 0, 3, 0xFF}),
                            {0x01},
                            {0x04},
                            {0x10},
                            {0xFF},
                            {0x00, 0x55}};
    for (int run = 0; run < 300; ++run) {
        // The first byte is FuzzSimulatedUnit's configuration byte, whose low three bits pick the
        // start mode, the announcement and duplicate answers. 300 random values cover every
        // combination.
        Bytes input = {static_cast<std::uint8_t>(random())};
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            // About one piece in four is a random byte; the rest are whole frames or bare bytes.
            // The {0xFF} piece splits the input into separate messages in FuzzSimulatedUnit.
            if (random() % 4 == 0) {
                input.push_back(static_cast<std::uint8_t>(random()));
            } else {
                const Bytes& piece = pieces[random() % std::size(pieces)];
                input.insert(input.end(), piece.begin(), piece.end());
            }
        }
        // The entry point always returns 0. It traps instead if an answer is larger than twice
        // kFrameBufferBytes, which would stop the test.
        EXPECT_EQ(FuzzSimulatedUnit(input.data(), input.size()), 0);
    }
}

}  // namespace
