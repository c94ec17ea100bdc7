// The main window of the real program setup (ConMon transport, Dante runtime, manager client)
// against reflasher-sim running as its own process.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "app/sequence_operations.h"
#include "bootloader/sequence/sequence_state.h"
#include "bootloader/sequence/unit_request_queue.h"
#include "dante/manager/network_selection.h"
#include "dante/runtime/dante_runtime.h"
#include "dante/transport/conmon_transport.h"
#include "gui_support.h"
#include "sim_process.h"
#include "ui/main_window.h"
#include "ui/network_list_sink.h"
#include "ui/qt_text.h"

namespace {

// Each test gets its own simulator with two units, a shown main window wired to it through hooks,
// and a running Dante runtime and request queue; TearDown undoes these in reverse order.
class SimWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        TestApplication();
        // Port 0 for both services lets the simulator pick free ports, and start blocks until both
        // are announced. TKM-1-Studio is in bootloader mode and TKM-1-Stage in application mode.
        ASSERT_TRUE(sim.start({"--quiet", "--conmon-port", "0", "--manager-port", "0", "--unit",
                               "TKM-1-Studio:bootloader", "--unit", "TKM-1-Stage:application"}));
        InitSequenceFlags(true);
        MainWindowHooks hooks;
        const std::uint16_t port = sim.conmonPort;
        // The port is captured by value, so every transport the window builds talks to this test's
        // simulator.
        hooks.makeTransport = [port](std::u16string_view name) -> std::unique_ptr<Transport> {
            ConMonTransportOptions options;
            options.servicePort = port;
            return std::make_unique<ConMonTransport>(std::u16string(name).c_str(), options);
        };
        hooks.selectNetwork = [](std::u16string_view name) { selectNetwork(name); };
        window =
            std::make_unique<MainWindow>(prompts, operations, std::move(hooks),
                                         OptionFlags{&FactoryDefaultsFlag, &UpdateFirmwareFlag});
        window->show();
        sink = std::make_unique<QtNetworkListSink>(window.get());
        // Points the manager client at the simulator's manager service, whose network list reaches
        // the window through the sink installed next.
        RegisterManagerClient(sim.managerPort);
        InstallNetworkListHooks(sink.get());
        ASSERT_EQ(startDante(), 1);
        startQueue();
    }

    void TearDown() override {
        // Stops the queue and waits for any worker before Dante goes down, and unhooks the sink
        // before the window it points into is destroyed.
        stopQueue();
        operations.waitForWorker();
        stopDante();
        InstallNetworkListHooks(nullptr);
        if (sink) sink->detach();
        window.reset();
        sim.stop();
        // Runs events left queued by the teardown so they do not spill into the next test.
        QApplication::processEvents();
    }

    // Widgets are looked up by an object name equal to the decimal control id; for example,
    // control 1001 is named "1001".
    bool enabled(int id) const {
        return window->findChild<QWidget*>(QString::number(id))->isEnabled();
    }
    QString text(int id) const { return Q(window->controlText(id)); }

    SimProcess sim;
    ScriptedPrompts prompts;
    SequenceOperations operations;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QtNetworkListSink> sink;
};

// One row per typed name: the expected text of 1051, and whether 1043, 1039 and 1004 end up
// enabled; name becomes the test's suffix.
struct SimQueryCase {
    const char* name;
    const char* device;
    const char* version;
    bool enter, exit, update;
};

class SimQuery : public SimWindowTest, public testing::WithParamInterface<SimQueryCase> {};

TEST_P(SimQuery, TypedNameSearchesThenTheReportsSwitchTheButtons) {
    const SimQueryCase& c = GetParam();
    window->findChild<QLineEdit*>("1000")->setText(c.device);
    // Typing starts the search at once, so the version text and a disabled 1001 are checked before
    // any event loop runs.
    EXPECT_EQ(text(1051), "Searching...");
    EXPECT_FALSE(enabled(1001));
    // 1001 coming back enabled marks the end of the query; the extra processEvents lets the
    // report's remaining updates land.
    ASSERT_TRUE(WaitUntil([&] { return enabled(1001); }));
    QApplication::processEvents();
    EXPECT_EQ(text(1051), c.version);
    EXPECT_EQ(enabled(1043), c.enter);
    EXPECT_EQ(enabled(1039), c.exit);
    EXPECT_EQ(enabled(1004), c.update);
    EXPECT_TRUE(prompts.asked.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Units, SimQuery,
    testing::Values(SimQueryCase{"Bootloader", "TKM-1-Studio", "1.0", false, true, true},
                    SimQueryCase{"Application", "TKM-1-Stage", "1.0", true, false, false},
                    SimQueryCase{"NameMatchesWithoutRegardToCase", "tkm-1-studio", "1.0", false,
                                 true, true},
                    SimQueryCase{"Unknown", "TKM-1-Nowhere", "Not found", false, false, false}),
    [](const testing::TestParamInfo<SimQueryCase>& row) { return row.param.name; });

TEST_F(SimWindowTest, UpdateThroughTheWindowSucceeds) {
    window->findChild<QLineEdit*>("1000")->setText("TKM-1-Studio");
    ASSERT_TRUE(WaitUntil([&] { return enabled(1004); }));
    window->findChild<QPushButton*>("1004")->click();
    // The update may take up to 120 s, and index 1 holds the outcome message.
    ASSERT_TRUE(WaitUntil([&] { return prompts.asked.size() >= 2; }, 120000));
    EXPECT_EQ(prompts.asked[1].text, u"The firmware updated successfully.");
    EXPECT_EQ(prompts.asked[1].caption, u"Success");
    EXPECT_EQ(text(1011), "Progress: Idle");
    EXPECT_EQ(window->findChild<QProgressBar*>("1003")->value(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The query after the outcome finds the unit in its new state.
    ASSERT_TRUE(WaitUntil([&] { return enabled(1001); }));
}

TEST_F(SimWindowTest, NetworkListFollowsTheManagerService) {
    auto* combo = window->findChild<QComboBox*>("1077");
    // The simulator's manager offers three interfaces, with eth0 current.
    ASSERT_TRUE(WaitUntil([&] { return combo->count() == 3 && combo->currentText() == "eth0"; }));
    EXPECT_TRUE(combo->isEnabled());
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
    EXPECT_EQ(shown, QStringList({"eth0", "None", "wlan0"}));
    combo->setCurrentIndex(combo->findText("wlan0"));
    // The manager takes the choice and reports it back; the list keeps it.
    auto managerCurrent = [] {
        // Reads the manager's current interface under the Dante lock. Any missing piece (lock,
        // client, ready state or interface) gives an empty string, so WaitUntil keeps polling.
        DanteLockGuard lock(1000);
        if (!lock.held() || !dante_manager_client()) return std::u16string();
        const ManagerState* state =
            cmm_client_get_manager_state(static_cast<ManagerClient*>(dante_manager_client()));
        if (!state || state->status != kSystemStatusReady || state->current.count == 0)
            return std::u16string();
        return std::u16string(state->current.interfaces[0].name.data());
    };
    ASSERT_TRUE(WaitUntil([&] { return managerCurrent() == u"wlan0"; }));
    // Lets the manager's report reach the combo before its text is read.
    QApplication::processEvents();
    EXPECT_EQ(combo->currentText(), "wlan0");
}

}  // namespace
