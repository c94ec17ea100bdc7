// The window never reports a success the unit does not hold: the version guard before an
// update, no update that does nothing, Factory Defaults for one run only, and the result held
// until the restarted unit answers with the release's version.
#include <QAction>
#include <QMessageBox>
#include <QTimer>

#include "common/text_conversion.h"
#include "fronts/version_guard.h"
#include "main_window_fixture.h"
#include "ui/qt_prompts.h"

namespace {

std::uint32_t ReleaseVersion() {
    std::uint32_t version = 0;
    EXPECT_TRUE(ParseReleaseVersion(ReleaseVersionText(UnitProperties), &version));
    return version;
}

bool Contains(const std::u16string& text, std::u16string_view part) {
    return text.find(part) != std::u16string::npos;
}

std::uint32_t Sent(const SimulatedUnit& unit, std::uint8_t command) {
    std::uint32_t sent = 0;
    for (const auto& event : unit.log()) sent += (event.command & 0x7F) == command;
    return sent;
}

// A restart that outlasts any wait (the fake clock moves seconds per unanswered query).
constexpr std::uint32_t kNeverBack = 100000000;

class WindowSafetyTest : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Real milliseconds for the window's wait; the unit's restart runs on the fake clock,
        // which every unanswered query moves on by seconds.
        window->logic().setRestartWait(3000, 20);
    }
    void TearDown() override {
        FactoryDefaultsFlag = 0;
        UpdateFirmwareFlag = 1;
        MainWindowTest::TearDown();
    }
    // Asks the unit afresh (the same name typed again would ask nothing).
    void query() {
        control<QLineEdit>(1000)->clear();
        typeName("TKM-1-0a1b2c");
    }
    void unitAt(std::uint32_t applicationVersion) {
        UnitConfig config;
        config.applicationVersion = applicationVersion;
        newUnit(config);
    }
    // Presses Update and waits for the box that ends the run.
    const Prompt& update(std::size_t boxes = 2) {
        control<QPushButton>(1004)->click();
        EXPECT_TRUE(waitForPrompts(boxes));
        return prompts.asked.back();
    }
};

// A unit at the release's version or a later one is named with both versions, and Cancel is
// the default; an older one or one without application gets the release's usual warning.
TEST_F(WindowSafetyTest, UpdateAsksTheVersionGuardFirst) {
    struct Case {
        std::uint32_t version;
        const char16_t* says;  // null: the usual warning
        const char16_t* shown;
    };
    const std::uint32_t release = ReleaseVersion();
    const Case cases[] = {
        {release, u"will rewrite the same version", u"1.2"},
        {release + 3, u"will downgrade it to V1.2", u"1.5"},
        {release + 0x10000, u"will downgrade it to V1.2", u"2.2"},
        {release - 1, nullptr, nullptr},
        {kNoApplication, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        unitAt(c.version);
        query();
        ASSERT_TRUE(enabled(1004));
        prompts.asked.clear();
        prompts.answers = {PromptAnswer::Cancel};
        control<QPushButton>(1004)->click();
        ASSERT_EQ(prompts.asked.size(), 1u);
        const Prompt& asked = prompts.asked[0];
        EXPECT_EQ(asked.buttons, PromptButtons::OkCancel);
        if (c.says) {
            EXPECT_TRUE(Contains(asked.text, u"TKM-1-0a1b2c")) << ToUtf8(asked.text);
            EXPECT_TRUE(Contains(asked.text, c.says)) << ToUtf8(asked.text);
            EXPECT_TRUE(Contains(asked.text, c.shown)) << ToUtf8(asked.text);
            EXPECT_TRUE(Contains(asked.text, u"V1.2")) << ToUtf8(asked.text);
            EXPECT_TRUE(asked.cancelIsDefault);
        } else {
            EXPECT_EQ(asked.text, UpdaterProperties.GetText(u"update-warning"));
            EXPECT_FALSE(asked.cancelIsDefault);
        }
        // Cancel sends nothing to the unit.
        EXPECT_FALSE(operations.workerStarted());
        EXPECT_EQ(Sent(*unit, EraseApplication), 0u);
    }
}

// The message box itself: Enter on the guard's box is Cancel.
TEST_F(WindowSafetyTest, TheGuardsBoxHasCancelAsItsDefault) {
    QtPrompts real(window.get());
    for (bool cancelIsDefault : {true, false}) {
        QMessageBox::StandardButton seen = QMessageBox::NoButton;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            seen = box->standardButton(box->defaultButton());
            box->reject();
        });
        Prompt prompt{u"text", u"Warning", PromptIcon::Warning, PromptButtons::OkCancel};
        prompt.cancelIsDefault = cancelIsDefault;
        EXPECT_EQ(real.ask(prompt), PromptAnswer::Cancel);
        EXPECT_EQ(seen, cancelIsDefault ? QMessageBox::Cancel : QMessageBox::Ok);
    }
}

// With neither box ticked an update would do nothing: Update is off, File > Update starts
// nothing, and ticking either box brings it back.
TEST_F(WindowSafetyTest, NothingTickedOffersNoUpdate) {
    unitAt(ReleaseVersion() - 1);
    typeName("TKM-1-0a1b2c");
    ASSERT_TRUE(enabled(1004));
    control<QCheckBox>(1080)->click();  // Update Firmware off, Factory Defaults was off
    EXPECT_FALSE(enabled(1004));
    EXPECT_FALSE(window->findChild<QAction*>("32771")->isEnabled());
    window->findChild<QAction*>("32771")->trigger();
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_FALSE(operations.workerStarted());
    // A new query of the unit does not switch it back on either.
    typeName("TKM-1-0a1b2d");
    EXPECT_FALSE(enabled(1004));
    control<QCheckBox>(1079)->click();
    EXPECT_TRUE(enabled(1004));
    control<QCheckBox>(1079)->click();
    control<QCheckBox>(1080)->click();
    EXPECT_TRUE(enabled(1004));
}

// Factory Defaults names the unit and the reset, the result says both things done, and the
// box is clear for the next unit.
TEST_F(WindowSafetyTest, FactoryDefaultsSaysWhatItDoesAndIsForOneRun) {
    typeName("TKM-1-0a1b2c");
    control<QCheckBox>(1079)->click();
    ASSERT_EQ(FactoryDefaultsFlag.load(), 1);
    const Prompt& result = update();
    const Prompt& asked = prompts.asked[0];
    EXPECT_TRUE(Contains(asked.text, u"every setting of TKM-1-0a1b2c will be reset"))
        << ToUtf8(asked.text);
    EXPECT_TRUE(Contains(asked.text, UpdaterProperties.GetText(u"update-warning")));
    EXPECT_EQ(result.text,
              u"The firmware updated successfully. The factory defaults were restored.");
    EXPECT_EQ(Sent(*unit, FactoryDefaults), 1u);
    EXPECT_FALSE(control<QCheckBox>(1079)->isChecked());
    EXPECT_EQ(FactoryDefaultsFlag.load(), 0);

    // Defaults alone: the confirmation says the firmware stays, the result says only that.
    newUnit(UnitConfig{});
    query();
    control<QCheckBox>(1079)->click();
    control<QCheckBox>(1080)->click();
    ASSERT_TRUE(enabled(1004));
    prompts.asked.clear();
    const Prompt& alone = update();
    EXPECT_TRUE(Contains(prompts.asked[0].text, u"its firmware stays as it is"));
    EXPECT_FALSE(Contains(prompts.asked[0].text, UpdaterProperties.GetText(u"update-warning")));
    EXPECT_EQ(alone.text, u"The factory defaults were restored.");
    EXPECT_FALSE(control<QCheckBox>(1079)->isChecked());
}

// A unit that takes seconds to come back: the window says that it waits, with a busy bar and
// its controls off, and shows the result with the unit's new version once it answers.
TEST_F(WindowSafetyTest, AfterAnUpdateTheWindowWaitsForTheRestart) {
    UnitConfig config;
    config.leaveBootloadDelayMs = 4000;  // about two unanswered queries on the fake clock
    newUnit(config);
    typeName("TKM-1-0a1b2c");
    bool sawWait = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (text(1011).startsWith("Progress: Waiting for the unit to restart (up to 3 s)")) {
            sawWait = sawWait || (control<QProgressBar>(1003)->maximum() == 0 && !enabled(1000) &&
                                  !enabled(1004) && prompts.asked.size() == 1);
        }
    });
    watch.start(1);
    prompts.onAsk = [&](const Prompt&) {
        if (window->logic().waitingForRestart()) sawWait = true;
    };
    const Prompt& result = update();
    watch.stop();
    EXPECT_EQ(result.text, u"The firmware updated successfully.");
    EXPECT_EQ(result.icon, PromptIcon::Information);
    EXPECT_TRUE(sawWait);
    EXPECT_EQ(text(1051), "1.2");
    EXPECT_EQ(text(1011), "Progress: Idle");
    EXPECT_EQ(control<QProgressBar>(1003)->maximum(), 100);
    EXPECT_TRUE(enabled(1000));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Programmed, but not to the release's version, or not back in time: never a plain success.
TEST_F(WindowSafetyTest, TheResultIsTheVersionTheUnitReports) {
    struct Case {
        std::uint32_t programmedVersion;
        std::uint32_t restartMs;
        const char16_t* text;
    };
    const Case cases[] = {
        {0x00010000, 0, u"The firmware was written, but the unit reports version 1.0, not V1.2."},
        {kNoApplication, 0,
         u"The firmware was written, but the unit reports no application version after its "
         u"restart."},
        {ReleaseVersion(), kNeverBack,
         u"The firmware was written, but the unit did not answer within 3 s after its restart: "
         u"its version is not known."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.text));
        UnitConfig config;
        config.programmedVersion = c.programmedVersion;
        config.leaveBootloadDelayMs = c.restartMs;
        newUnit(config);
        query();
        ASSERT_TRUE(enabled(1004));
        prompts.asked.clear();
        const Prompt& result = update();
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.caption, u"Error");
        EXPECT_EQ(result.icon, PromptIcon::Error);
        EXPECT_TRUE(unit->programmingComplete());
        EXPECT_TRUE(enabled(1000));
    }
}

// Exit Bootload waits for the restart too, and says when the unit did not come back.
TEST_F(WindowSafetyTest, ExitWaitsForTheRestart) {
    for (std::uint32_t restartMs : {4000u, kNeverBack}) {
        UnitConfig config;
        config.leaveBootloadDelayMs = restartMs;
        newUnit(config);
        query();
        ASSERT_TRUE(enabled(1039));
        prompts.asked.clear();
        control<QPushButton>(1039)->click();
        ASSERT_TRUE(waitForPrompts(1));
        if (restartMs == 4000u) {
            EXPECT_EQ(prompts.asked[0].text, u"Bootload mode exited.");
            EXPECT_TRUE(enabled(1043));  // the unit runs its application: Enter Bootload
        } else {
            EXPECT_EQ(prompts.asked[0].text,
                      u"Bootload mode exited.\nThe unit did not answer within 3 s after its "
                      u"restart.");
        }
        EXPECT_TRUE(enabled(1000));
    }
}

// A unit that names another model: the window says so as the command line's query does, offers
// neither Enter Bootload nor Update, and one in its bootloader can still be let out.
TEST_F(WindowSafetyTest, AnotherModelIsNamedAndOnlyLetOut) {
    for (UnitMode mode : {UnitMode::Application, UnitMode::Bootloader}) {
        UnitConfig config;
        config.startMode = mode;
        config.modelName = "XYZ-9";
        config.applicationVersion = 0x00010005;
        newUnit(config);
        query();
        EXPECT_EQ(text(1051),
                  "1.5\nNot a unit this build may program: it gives the model name "
                  "\"XYZ-9\".");
        EXPECT_FALSE(enabled(1043));
        EXPECT_FALSE(enabled(1004));
        EXPECT_EQ(enabled(1039), mode == UnitMode::Bootloader);
    }
    prompts.asked.clear();
    control<QPushButton>(1039)->click();
    ASSERT_TRUE(waitForPrompts(1));
    EXPECT_EQ(prompts.asked[0].text, u"Bootload mode exited.");
    EXPECT_EQ(unit->mode(clock.peek()), UnitMode::Application);
    EXPECT_EQ(Sent(*unit, EraseApplication), 0u);
    EXPECT_EQ(Sent(*unit, EnterBootload), 0u);
}

}  // namespace
