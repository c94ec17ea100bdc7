// The history window, opened from the main window's File menu over a history in a state folder
// of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>

#include "app/inert_window_parts.h"
#include "bootloader/sequence/sequence_state.h"
#include "gui_support.h"
#include "history/history_file.h"
#include "main_window_fixture.h"
#include "ui/history_dialog.h"
#include "ui/main_window.h"

namespace {

// Writes two history entries and one cut-off line into a state folder of the test's own, then
// opens the History window from the menu and checks it through the dialog runner.
TEST(HistoryWindow, FileMenuShowsThisComputersHistoryNewestFirst) {
    TestApplication();
    InitSequenceFlags(true);
    // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own writable buffer
    // is passed.
    std::string state = testing::TempDir() + "reflasher-ui-history-XXXXXX";
    ASSERT_NE(mkdtemp(state.data()), nullptr);
    // TestApplication has already pointed XDG_STATE_HOME at the program's shared temporary folder.
    // The value is saved here and restored at the end, so later tests find that folder again.
    const char* saved = std::getenv("XDG_STATE_HOME");
    const std::string savedState = saved ? saved : "";
    setenv("XDG_STATE_HOME", state.c_str(), 1);

    // The second device name holds an escape byte, which the table must show as escaped text.
    for (const char* device : {"OLDEST", "NEW\x1b[2J"}) {
        HistoryEntry e;
        e.time = "2026-12-12T21:00:00Z";
        e.device = device;
        e.operation = "update";
        e.outcome = "success";
        std::string error;
        ASSERT_TRUE(AppendHistory(HistoryPath(), e, &error)) << error;
    }
    std::ofstream(HistoryPath(), std::ios::app) << "{\"cut off";

    NoPrompts prompts;
    NoOperations operations;
    int shown = 0;
    // The dialog runner checks the dialog instead of running it and returns 0. `shown` counts how
    // many times it was called.
    MainWindow window(prompts, operations, {},
                      OptionFlags{&FactoryDefaultsFlag, &UpdateFirmwareFlag}, [&](QDialog& d) {
                          ++shown;
                          auto* table = d.findChild<QTableWidget*>("historyTable");
                          auto* status = d.findChild<QLabel*>("historyStatus");
                          EXPECT_EQ(d.windowTitle(), "History");
                          if (!table || !status) {
                              ADD_FAILURE() << "no table or status";
                              return 0;
                          }
                          EXPECT_EQ(table->rowCount(), 2);
                          // Rows are newest first: the entry appended last sits in row 0. Column 1
                          // holds the device.
                          EXPECT_EQ(table->item(0, 1)->text(), "NEW\\x1B[2J");
                          EXPECT_EQ(table->item(1, 1)->text(), "OLDEST");
                          EXPECT_TRUE(status->text().contains("damaged at line 3"))
                              << status->text().toStdString();
                          return 0;
                      });
    auto* action = window.findChild<QAction*>("menuHistory");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "&History...");
    // The runner is called from inside trigger(), so `shown` is already 1 when trigger() returns.
    action->trigger();
    EXPECT_EQ(shown, 1);

    if (saved)
        setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
    // The shell removes the folder together with the history written into it.
    EXPECT_EQ(std::system(("rm -rf '" + state + "'").c_str()), 0);
}

TEST(HistoryWindow, FiltersByDeviceAndExportsTheRowsShown) {
    TestApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("history.jsonl").toStdString();
    // Two device names contain "TKM1" and one does not, so the filter has something to hide.
    for (const char* device : {"TKM1-A", "TKM1-B", "Stage-A"}) {
        HistoryEntry e;
        e.time = "2026-12-12T21:00:00Z";
        e.device = device;
        e.operation = "update";
        e.outcome = "success";
        std::string error;
        ASSERT_TRUE(AppendHistory(path, e, &error)) << error;
    }
    HistoryDialog dialog(path);
    auto* table = dialog.findChild<QTableWidget*>("historyTable");
    auto* filter = dialog.findChild<QLineEdit*>("historyFilter");
    ASSERT_TRUE(table && filter);
    // The filter is typed in lower case but matches "TKM1", so the match ignores case. Rows that
    // don't match are hidden, not removed.
    filter->setText("tkm1");  // as typed: the table follows
    std::vector<QString> shown;
    for (int r = 0; r < table->rowCount(); ++r)
        if (!table->isRowHidden(r)) shown.push_back(table->item(r, 1)->text());
    EXPECT_EQ(shown, (std::vector<QString>{"TKM1-B", "TKM1-A"}));

    const QString csv = dir.filePath("out.csv");
    // The export writes only the rows still shown: the header and the two TKM1 rows.
    ASSERT_TRUE(dialog.exportTo(csv));
    QFile written(csv);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = written.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4);  // the headers, two rows, nothing after the last line end
    EXPECT_TRUE(lines[0].startsWith("Time,Device,"));
    EXPECT_TRUE(lines[1].contains(",TKM1-B,update,success,"));
    EXPECT_TRUE(lines[2].contains(",TKM1-A,update,success,"));
    EXPECT_TRUE(
        dialog.findChild<QLabel*>("historyStatus")->text().contains("2 operations exported"));
    // A place that cannot be written says so and leaves nothing behind.
    EXPECT_FALSE(dialog.exportTo(dir.filePath("no-such-folder/out.csv")));
    EXPECT_TRUE(dialog.findChild<QLabel*>("historyStatus")->text().contains("failed"));
}

// An update run from the window, against the simulated unit, leaves one line in the history.
TEST_F(MainWindowTest, AnUpdateFromTheWindowIsAppended) {
    // Any earlier history is removed first, so the single entry checked below is the one this
    // update writes.
    const std::string path = HistoryPath();
    ASSERT_FALSE(path.empty());
    std::remove(path.c_str());
    typeName("TKM-1-0a1b2c");
    ASSERT_TRUE(enabled(1004));
    control<QPushButton>(1004)->click();
    // The second box carries the update's result.
    ASSERT_TRUE(waitForPrompts(2));
    EXPECT_EQ(prompts.asked[1].text, u"The firmware updated successfully.");
    // The entry is whole once the window's query after the update has found the unit.
    HistoryRead read;
    // The file is opened and read again on each pass, because the entry only appears after the
    // window's query that follows the update.
    ASSERT_TRUE(WaitUntil([&] {
        std::ifstream in(path);
        read = ReadHistory(in);
        return !read.entries.empty();
    }));
    // A damagedLine of 0 means that no line failed to read.
    EXPECT_EQ(read.damagedLine, 0u);
    ASSERT_EQ(read.entries.size(), 1u);
    const HistoryEntry& e = read.entries[0];
    EXPECT_EQ(e.device, "TKM-1-0a1b2c");
    EXPECT_EQ(e.operation, "update");
    EXPECT_EQ(e.outcome, "success");
    // The count of records sent matches the application image's record count, so the whole image
    // was sent.
    EXPECT_EQ(e.recordsSent, ApplicationImage.RecordCount);
    EXPECT_EQ(e.release, "V1.2");
    EXPECT_EQ(e.program, "reflasher");
    // What the unit was after it, from the window's own query, and from when it was confirmed.
    EXPECT_EQ(e.afterMode, "application");
    EXPECT_FALSE(e.afterApplication.empty());
    EXPECT_GE(e.seconds, 0.0);
    std::remove(path.c_str());
}

}  // namespace
