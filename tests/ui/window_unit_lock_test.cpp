// One operation per unit, also from the window: a unit that another program holds is refused
// at once with nothing sent, and the window's own update, exit or entry holds its unit until
// the result is known.
#include <unistd.h>

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "common/text_conversion.h"
#include "fronts/unit_lock.h"
#include "history/history_file.h"
#include "main_window_fixture.h"
#include "ui/qt_prompts.h"

namespace {

std::string Holder(const char* operation) {
    return "process " + std::to_string(getpid()) + ", " + operation;
}

// The last line of the test's history.
HistoryEntry LastHistoryEntry() {
    HistoryRead read;
    std::string error;
    EXPECT_TRUE(ReadHistoryFile(HistoryPath(), &read, &error)) << error;
    return read.entries.empty() ? HistoryEntry{} : read.entries.back();
}

struct Button {
    int id;
    const char* operation;
    UnitMode mode;  // the unit's mode that offers the button
    std::size_t boxesToEnd;
};

const Button kButtons[] = {
    {1004, "update", UnitMode::Bootloader, 2},  // its confirmation, then its result
    {1043, "enter-bootload", UnitMode::Application, 1},
    {1039, "exit-bootload", UnitMode::Bootloader, 1},
};

class WindowUnitLockTest : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        window->logic().setRestartWait(3000, 20);
    }
    void unitIn(UnitMode mode, const QString& name = "TKM-1-0a1b2c") {
        UnitConfig config;
        config.startMode = mode;
        newUnit(config);
        control<QLineEdit>(1000)->clear();
        typeName(name);
    }
};

// Held elsewhere (under the name in other letter case): the press is answered at once with the
// command line's busy line, the unit hears nothing, the history says busy, and the window
// works on as before; once the other program lets go, the same press runs.
TEST_F(WindowUnitLockTest, AUnitHeldElsewhereIsRefusedAndNothingIsSent) {
    for (const Button& b : kButtons) {
        SCOPED_TRACE(b.operation);
        unitIn(b.mode);
        ASSERT_TRUE(enabled(b.id));
        UnitLock other = UnitLock::Take("tkm-1-0A1B2C", "update");
        ASSERT_TRUE(other.held());
        const std::size_t heard = unit->log().size();
        prompts.asked.clear();

        control<QPushButton>(b.id)->click();
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(ToUtf8(prompts.asked[0].text),
                  "TKM-1-0a1b2c is busy: another reflasher on this computer is working on it (" +
                      Holder("update") +
                      "). Nothing was sent to it; try again when that has "
                      "ended.");
        EXPECT_EQ(prompts.asked[0].buttons, PromptButtons::Ok);
        QApplication::processEvents();
        EXPECT_EQ(unit->log().size(), heard);
        EXPECT_FALSE(operations.workerStarted());
        EXPECT_TRUE(RequestQueue.requests.empty());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        for (int id : {1000, 1001, b.id}) EXPECT_TRUE(enabled(id)) << id;
        const HistoryEntry entry = LastHistoryEntry();
        EXPECT_EQ(entry.operation, b.operation);
        EXPECT_EQ(entry.device, "TKM-1-0a1b2c");
        EXPECT_EQ(entry.outcome, "busy");
        EXPECT_EQ(entry.exitCode, 9);
        EXPECT_EQ(entry.program, "reflasher");

        other.release();
        prompts.asked.clear();
        control<QPushButton>(b.id)->click();
        ASSERT_TRUE(waitForPrompts(b.boxesToEnd));
        EXPECT_EQ(prompts.asked.back().caption, u"Success") << ToUtf8(prompts.asked.back().text);
        EXPECT_GT(unit->log().size(), heard);
        // Written once the follow-up query has found the unit.
        EXPECT_TRUE(WaitUntil([] { return LastHistoryEntry().outcome == "success"; }));
    }
}

// The name in the busy line is the one shown everywhere else: control characters escaped.
TEST_F(WindowUnitLockTest, TheBusyLineEscapesTheName) {
    unitIn(UnitMode::Application, "TKM\x1b[2J");
    UnitLock other = UnitLock::Take("TKM\x1b[2J", "update");
    ASSERT_TRUE(other.held());
    control<QPushButton>(1043)->click();
    ASSERT_EQ(prompts.asked.size(), 1u);
    const std::string text = ToUtf8(prompts.asked[0].text);
    EXPECT_EQ(text.rfind("TKM\\x1B[2J is busy", 0), 0u) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// Message boxes show their text as it is: a name that looks like markup is not rendered.
TEST_F(WindowUnitLockTest, BoxesShowMarkupAsText) {
    QtPrompts real(window.get());
    Qt::TextFormat format = Qt::AutoText;
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) {
            format = label->textFormat();
            shown = label->text();
        }
        box->accept();
    });
    real.ask(Prompt{u"<b>Stage</b> is busy", u"Warning", PromptIcon::Warning, PromptButtons::Ok});
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(shown, "<b>Stage</b> is busy");
}

// While the window's own operation runs, the restart wait included, a second taker is refused
// and told who holds the unit; once the result is shown the unit is free.
TEST_F(WindowUnitLockTest, TheWindowsOperationHoldsItsUnitToTheEnd) {
    for (const Button& b : kButtons) {
        SCOPED_TRACE(b.operation);
        UnitConfig config;
        config.startMode = b.mode;
        config.leaveBootloadDelayMs = 4000;  // a restart wait of a few queries
        newUnit(config);
        control<QLineEdit>(1000)->clear();
        typeName("TKM-1-0a1b2c");
        ASSERT_TRUE(enabled(b.id));
        prompts.asked.clear();

        gate.set(false);
        control<QPushButton>(b.id)->click();
        ASSERT_TRUE(WaitUntil([&] { return gate.waiting > 0; }));
        UnitLock second = UnitLock::Take("TKM-1-0A1B2C", "update");
        EXPECT_TRUE(second.busy());
        EXPECT_EQ(second.holder(), Holder(b.operation));

        bool refusedDuringRestart = false;
        bool sawRestart = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!window->logic().waitingForRestart()) return;
            sawRestart = true;
            refusedDuringRestart = UnitLock::Take("TKM-1-0a1b2c", "update").busy();
        });
        watch.start(1);
        gate.set(true);
        ASSERT_TRUE(waitForPrompts(b.boxesToEnd));
        watch.stop();
        if (b.id != 1043) {
            EXPECT_TRUE(sawRestart);
            EXPECT_TRUE(refusedDuringRestart);
        }
        EXPECT_TRUE(UnitLock::Take("TKM-1-0a1b2c", "update").held());
    }
}

// File > Update is the button's command, refused and recorded alike.
TEST_F(WindowUnitLockTest, FileUpdateIsRefusedAndRecordedAsTheButton) {
    unitIn(UnitMode::Bootloader);
    UnitLock other = UnitLock::Take("TKM-1-0a1b2c", "exit-bootload");
    window->findChild<QAction*>("32771")->trigger();
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_NE(prompts.asked[0].text.find(u"busy"), std::u16string::npos);
    EXPECT_EQ(LastHistoryEntry().outcome, "busy");

    other.release();
    prompts.asked.clear();
    window->findChild<QAction*>("32771")->trigger();
    ASSERT_TRUE(waitForPrompts(2));
    EXPECT_TRUE(WaitUntil([] { return LastHistoryEntry().outcome == "success"; }));
    EXPECT_EQ(LastHistoryEntry().operation, "update");
}

}  // namespace
