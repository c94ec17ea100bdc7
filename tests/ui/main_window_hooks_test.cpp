// The main window's seams: workers that cannot start, the dialogs it opens through hooks, and
// the Domain Manager session it leaves when it goes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include "bootloader/sequence/sequence_state.h"
#include "gui_support.h"
#include "ui/main_window.h"

namespace {

// Workers that never start; queries are counted, not run.
class RefusingOperations final : public UnitOperations {
  public:
    bool startUpdate(WindowHandle, std::unique_ptr<Transport>) override { return ++starts, false; }
    bool startExit(WindowHandle, std::unique_ptr<Transport>) override { return ++starts, false; }
    bool workerStarted() const override { return false; }
    void waitForWorker() override {}
    void postRequest(std::unique_ptr<UnitRequest>) override { ++queries; }
    int starts = 0;
    int queries = 0;
};

class MainWindowHooksTest : public testing::Test {
  protected:
    void SetUp() override {
        TestApplication();
        hooks.makeTransport = [](std::u16string_view) { return std::unique_ptr<Transport>(); };
        hooks.setTrayBusy = [this](bool busy) { events.push_back(busy ? "busy" : "idle"); };
        hooks.runDiscover = [this] { events.push_back("discover"); };
        hooks.runLogin = [this] { events.push_back("login"); };
        hooks.isDomainManagerConnected = [this] { return connected; };
        hooks.disconnectDomainManager = [this] { events.push_back("disconnect"); };
    }
    std::unique_ptr<MainWindow> makeWindow() {
        auto window = std::make_unique<MainWindow>(
            prompts, operations, hooks, OptionFlags{&FactoryDefaultsFlag, &UpdateFirmwareFlag});
        window->show();
        return window;
    }

    ScriptedPrompts prompts;
    RefusingOperations operations;
    MainWindowHooks hooks;
    std::vector<std::string> events;
    bool connected = false;
};

TEST_F(MainWindowHooksTest, AWorkerThatCannotStartGivesTheWindowBack) {
    // An update with nothing to do is never started; this program has no image, so the update
    // here restores the factory defaults.
    const std::uint8_t savedDefaults = FactoryDefaultsFlag.exchange(1);
    auto window = makeWindow();
    window->findChild<QLineEdit*>("1000")->setText("TKM-1-0a1b2c");
    EXPECT_EQ(operations.queries, 1);
    for (int button : {1004, 1039}) {
        window->findChild<QPushButton*>(QString::number(button))->setEnabled(true);
        window->findChild<QPushButton*>(QString::number(button))->click();
    }
    EXPECT_EQ(operations.starts, 2);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    for (int id : {1000, 1001, 1023, 1079, 1080})
        EXPECT_TRUE(window->findChild<QWidget*>(QString::number(id))->isEnabled()) << id;
    // The operation buttons wait for the next query's reports.
    for (int id : {1004, 1039, 1043})
        EXPECT_FALSE(window->findChild<QWidget*>(QString::number(id))->isEnabled()) << id;
    EXPECT_TRUE(events.empty());  // the tray never went busy
    FactoryDefaultsFlag = savedDefaults;
}

TEST_F(MainWindowHooksTest, DiscoverRunsWithTheTrayBusyAndLoginOpensItsDialog) {
    auto window = makeWindow();
    window->findChild<QPushButton*>("1001")->click();
    window->findChild<QPushButton*>("1061")->click();
    EXPECT_EQ(events, (std::vector<std::string>{"busy", "discover", "idle", "login"}));
}

TEST_F(MainWindowHooksTest, ClosingLeavesAConnectedDomainManager) {
    for (bool isConnected : {false, true}) {
        connected = isConnected;
        events.clear();
        auto window = makeWindow();
        window->close();
        EXPECT_EQ(events, isConnected ? std::vector<std::string>{"disconnect"}
                                      : std::vector<std::string>{});
    }
}

}  // namespace
