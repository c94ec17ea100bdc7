// A unit that takes its time over the erase: the update waits a full erase spacing for the
// answer before it asks again, asks again at that spacing, and gives up only after its last
// transmission went unanswered. An erase sent again too early would start a second erase on
// a real unit that is still busy with the first.
#include <algorithm>
#include <vector>

#include "bootloader/sequence/update_sequence.h"
#include "sequence_fixture.h"

namespace {

// The erase's spacing on the link: how long the update waits for one answer.
constexpr std::uint32_t kEraseSpacingMs = 10000;
constexpr std::uint32_t kEraseTransmissions = 5;

struct SlowEraseCase {
    const char* name;
    std::uint32_t eraseMs;   // how long the unit takes to answer its erase
    std::size_t erasesSent;  // EraseApplication transmissions the unit hears
    bool updated;            // the update succeeds
};
void PrintTo(const SlowEraseCase& c, std::ostream* out) {
    *out << c.name;
}

class SlowErase : public SequenceFixture, public testing::WithParamInterface<SlowEraseCase> {};

TEST_P(SlowErase, WaitsTheEraseSpacingAndRetriesAtIt) {
    const SlowEraseCase& c = GetParam();
    UnitConfig config;
    config.eraseDurationMs = c.eraseMs;
    startUnit(config);
    GlobalRequest.window = window;
    GlobalRequest.transport = transport();
    EXPECT_EQ(bootload_thread(&GlobalRequest), 0u);

    std::vector<std::uint32_t> erasesAt;
    for (const SimulatedUnit::FrameEvent& e : unit->log())
        if ((e.command & 0x7F) == EraseApplication) erasesAt.push_back(e.atMs);
    ASSERT_EQ(erasesAt.size(), c.erasesSent);
    // Every repetition waited the whole spacing for the answer to the one before.
    for (std::size_t i = 1; i < erasesAt.size(); ++i) {
        EXPECT_GE(erasesAt[i] - erasesAt[i - 1], kEraseSpacingMs) << "erase " << i + 1;
        EXPECT_LT(erasesAt[i] - erasesAt[i - 1], kEraseSpacingMs + 100) << "erase " << i + 1;
    }
    // However often it was asked, the unit erased once.
    EXPECT_EQ(unit->stats().erases, 1u);

    const std::vector<std::uint32_t> outcome = OutcomeIds(recorder->reports());
    ASSERT_FALSE(outcome.empty());
    if (c.updated) {
        EXPECT_EQ(outcome.back(), UM_UPDATE_SUCCEEDED);
        EXPECT_TRUE(unit->programmingComplete());
        EXPECT_EQ(unit->programmedRecordCount(), ApplicationImage.RecordCount);
    } else {
        EXPECT_EQ(outcome.back(), UM_UPDATE_FAILED);
        bool failedAtErase = false;
        for (const SeenReport& r : recorder->reports())
            if (r.id == UM_UPDATE_FAILED)
                failedAtErase = r.wParam == static_cast<std::uintptr_t>(UpdateStep::Erase) &&
                                r.lParam == static_cast<std::intptr_t>(StepFailure::Unanswered);
        EXPECT_TRUE(failedAtErase);
        const std::vector<std::uint8_t> codes = commandsReceived();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), Sequenced(ProgramStart)), 0)
            << "nothing is programmed after an erase that never answered";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Erases, SlowErase,
    testing::Values(
        // Within the spacing: asked once, however long it takes.
        SlowEraseCase{"NineSeconds", 9000, 1, true},
        // Past the spacing once: asked again at the spacing, answered when done.
        SlowEraseCase{"ElevenSeconds", 11000, 2, true},
        SlowEraseCase{"ThirtyFiveSeconds", 35000, 4, true},
        // Past every transmission's spacing: the erase step fails, unanswered.
        SlowEraseCase{"LongerThanEveryTry", kEraseSpacingMs* kEraseTransmissions + 1000,
                      kEraseTransmissions, false}),
    [](const testing::TestParamInfo<SlowEraseCase>& row) { return row.param.name; });

}  // namespace
