// Enter Bootload always gives the window back: whatever the unit does, the operation ends with
// a box, the cursor and the controls return, and a unit that stays in its application is asked
// at most four times in all.
#include <QPushButton>

#include "main_window_fixture.h"

namespace {

// What the unit is or does by the time the button is pressed.
enum class Situation { AlreadyInBootloader, Silent, NeverLeavesItsApplication };

struct EnterCase {
    const char* name;
    Situation situation;
    const char16_t* text;
    const char16_t* caption;
    std::uint32_t enterBootloadsSent;
};

class EnterBootloadTest : public MainWindowTest, public testing::WithParamInterface<EnterCase> {};

TEST_P(EnterBootloadTest, EndsWithABoxAndGivesTheWindowBack) {
    const EnterCase& c = GetParam();
    UnitConfig config;
    config.startMode = UnitMode::Application;
    newUnit(config);
    typeName("TKM-1-0a1b2c");
    ASSERT_TRUE(enabled(1043));
    switch (c.situation) {
        case Situation::AlreadyInBootloader:
            // It went over meanwhile: the query of mode 1 finds the bootloader, sends nothing.
            newUnit(UnitConfig{});
            break;
        case Situation::Silent:
            unit->setFaults(UnitFaults{.silent = true});
            break;
        case Situation::NeverLeavesItsApplication:
            unit->setFaults(UnitFaults{.stayInApplication = true});
            break;
    }
    control<QPushButton>(1043)->click();
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(enabled(1000));

    ASSERT_TRUE(waitForPrompts(1));
    EXPECT_EQ(prompts.asked[0].text, c.text);
    EXPECT_EQ(prompts.asked[0].caption, c.caption);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(enabled(1000));
    EXPECT_TRUE(enabled(1001));
    // Nothing more is queued after the box: the rounds have ended.
    EXPECT_TRUE(RequestQueue.requests.empty());
    QApplication::processEvents();
    EXPECT_EQ(prompts.asked.size(), 1u);
    std::uint32_t sent = 0;
    for (const auto& event : unit->log()) sent += event.command == EnterBootload;
    EXPECT_EQ(sent, c.enterBootloadsSent);
}

INSTANTIATE_TEST_SUITE_P(
    Units, EnterBootloadTest,
    testing::Values(
        EnterCase{"AlreadyInBootloader", Situation::AlreadyInBootloader, u"Bootload Mode Enabled.",
                  u"Success", 0},
        EnterCase{"Silent", Situation::Silent, u"Unable to enter Bootload Mode.", u"Error", 0},
        // The first request and three more rounds, then the user is told.
        EnterCase{"NeverLeavesItsApplication", Situation::NeverLeavesItsApplication,
                  u"Unable to enter Bootload Mode. The unit keeps running its application.",
                  u"Error", 4}),
    [](const testing::TestParamInfo<EnterCase>& row) { return std::string(row.param.name); });

}  // namespace
