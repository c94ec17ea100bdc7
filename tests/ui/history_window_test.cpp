// The history window, opened from the main window's File menu over a history in a state folder
// of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QLabel>
#include <QTableWidget>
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

TEST(HistoryWindow, FileMenuShowsThisComputersHistoryNewestFirst) {
    TestApplication();
    InitSequenceFlags(true);
    std::string state = testing::TempDir() + "reflasher-ui-history-XXXXXX";
    ASSERT_NE(mkdtemp(state.data()), nullptr);
    const char* saved = std::getenv("XDG_STATE_HOME");
    const std::string savedState = saved ? saved : "";
    setenv("XDG_STATE_HOME", state.c_str(), 1);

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
                          EXPECT_EQ(table->item(0, 1)->text(), "NEW\\x1B[2J");
                          EXPECT_EQ(table->item(1, 1)->text(), "OLDEST");
                          EXPECT_TRUE(status->text().contains("damaged at line 3"))
                              << status->text().toStdString();
                          return 0;
                      });
    auto* action = window.findChild<QAction*>("menuHistory");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "&History...");
    action->trigger();
    EXPECT_EQ(shown, 1);

    if (saved)
        setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(std::system(("rm -rf '" + state + "'").c_str()), 0);
}

// An update run from the window, against the simulated unit, leaves one line in the history.
TEST_F(MainWindowTest, AnUpdateFromTheWindowIsAppended) {
    const std::string path = HistoryPath();
    ASSERT_FALSE(path.empty());
    std::remove(path.c_str());
    typeName("TKM-1-0a1b2c");
    ASSERT_TRUE(enabled(1004));
    control<QPushButton>(1004)->click();
    ASSERT_TRUE(waitForPrompts(2));
    EXPECT_EQ(prompts.asked[1].text, u"The firmware updated successfully.");
    std::ifstream in(path);
    const HistoryRead read = ReadHistory(in);
    EXPECT_EQ(read.damagedLine, 0u);
    ASSERT_EQ(read.entries.size(), 1u);
    const HistoryEntry& e = read.entries[0];
    EXPECT_EQ(e.device, "TKM-1-0a1b2c");
    EXPECT_EQ(e.operation, "update");
    EXPECT_EQ(e.outcome, "success");
    EXPECT_EQ(e.recordsSent, ApplicationImage.RecordCount);
    EXPECT_EQ(e.release, "V1.2");
    EXPECT_EQ(e.program, "reflasher");
    std::remove(path.c_str());
}

}  // namespace
