// The Discover dialog through its real widgets, offscreen, opened from the main window's
// "&Discover..." button: the unit browser runs against units that reflasher-sim announces
// through the harness's avahi-daemon, and the version queries go through the simulator's local
// ConMon service. Every case runs in a private network of its own (scripts/dnssd-harness.sh).
#include "ui/discover_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/sequence_operations.h"
#include "bootloader/sequence/sequence_state.h"
#include "bootloader/sequence/unit_request_queue.h"
#include "dante/runtime/dante_runtime.h"
#include "dante/transport/conmon_transport.h"
#include "discovery/browse/browse_log.h"
#include "discovery/dnssd/dnssd_names.h"
#include "gui_support.h"
#include "sim_process.h"
#include "tests/discovery/dnssd_pump.h"
#include "tests/discovery/raw_ptr_publisher.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"

namespace {

// The browse's log lines, collected from the browser thread.
std::mutex g_logMutex;
std::vector<std::string> g_log;

bool Logged(const std::string& part) {
    std::lock_guard lock(g_logMutex);
    for (const std::string& line : g_log)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

class DiscoverDialogTest : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_DNSSD_HARNESS();
        TestApplication();
        {
            std::lock_guard lock(g_logMutex);
            g_log.clear();
        }
        db_browse_set_log_sink([](const char* line) {
            std::lock_guard lock(g_logMutex);
            g_log.emplace_back(line);
        });
        InitSequenceFlags(true);
        ASSERT_EQ(startDante(), 1);
        startQueue();
    }

    void TearDown() override {
        window.reset();
        stopQueue();
        stopDante();
        db_browse_set_log_sink(nullptr);
        sims.clear();
        QApplication::processEvents();
    }

    // A simulator whose units are announced; the first one started hosts the units queried.
    void startSim(std::vector<std::string> args) {
        args.insert(args.begin(), {"--quiet", "--conmon-port", "0", "--manager-port", "0"});
        sims.push_back(std::make_unique<SimProcess>());
        ASSERT_TRUE(sims.back()->start(args)) << "reflasher-sim did not start";
    }

    // The main window of the program, its network list on the harness's loopback interface.
    void openWindow() {
        MainWindowHooks hooks;
        const std::uint16_t port = sims.front()->conmonPort;
        hooks.makeTransport = [port](std::u16string_view name) -> std::unique_ptr<Transport> {
            ConMonTransportOptions options;
            options.servicePort = port;
            return std::make_unique<ConMonTransport>(std::u16string(name).c_str(), options);
        };
        window =
            std::make_unique<MainWindow>(prompts, operations, std::move(hooks),
                                         OptionFlags{&FactoryDefaultsFlag, &UpdateFirmwareFlag},
                                         [this](QDialog& dialog) { return dialogs.run(dialog); });
        window->showNetworks({u"None", u"lo"}, 1, true);
        window->show();
    }

    // Presses "&Discover..." with `inspect` looking at the dialog; the dialog's result.
    int discover(std::function<void(DiscoverDialog&)> inspect) {
        int result = -1;
        dialogs.inspect = [&](QDialog& dialog) {
            auto& discover = static_cast<DiscoverDialog&>(dialog);
            dialog.show();  // as exec() would: laid out, so clicks land on the entries
            inspect(discover);
            result = dialog.result();
            return result;
        };
        window->findChild<QPushButton*>("1001")->click();
        return result;
    }

    static QListWidget* list(DiscoverDialog& dialog) {
        return dialog.findChild<QListWidget*>("1012");
    }
    static QString field(DiscoverDialog& dialog, int id) {
        return dialog.findChild<QLabel*>(QString::number(id))->text();
    }
    static std::set<QString> names(DiscoverDialog& dialog) {
        std::set<QString> out;
        for (int i = 0; i < list(dialog)->count(); ++i) out.insert(list(dialog)->item(i)->text());
        return out;
    }
    static int row(DiscoverDialog& dialog, const QString& name) {
        for (int i = 0; i < list(dialog)->count(); ++i)
            if (list(dialog)->item(i)->text() == name) return i;
        return -1;
    }

    std::vector<std::unique_ptr<SimProcess>> sims;
    ScriptedPrompts prompts;
    RecordedDialogs dialogs;
    SequenceOperations operations;
    std::unique_ptr<MainWindow> window;
};

TEST_F(DiscoverDialogTest, ListsTheModelsUnitsShowsTheChosenOnesVersionsAndOkFillsDeviceName) {
    startSim({"--advertise", "--unit", "TKM1-Alpha:bootloader", "--unit", "TKM1-Beta:application",
              "--unit-app-version", "1.3", "--advertise-extra", "1"});
    openWindow();
    const int result = discover([&](DiscoverDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Discover");
        EXPECT_FALSE(dialog.findChild<QPushButton*>("1")->isEnabled());
        EXPECT_FALSE(dialog.findChild<QLabel*>("1047")->isEnabled());
        // Both units of the model and the other model's unit are reported; only the two are
        // listed.
        ASSERT_TRUE(
            WaitUntil([&] { return dialog.logic().reports() >= 3 && list(dialog)->count() >= 2; }));
        EXPECT_EQ(names(dialog), (std::set<QString>{"TKM1-Alpha", "TKM1-Beta"}));

        // The first selection stops the browse (well before its five seconds) and asks the
        // unit for its versions.
        ASSERT_FALSE(Logged("Stopping browsing")) << "the browse ended before the selection";
        list(dialog)->setCurrentRow(row(dialog, "TKM1-Alpha"));
        EXPECT_TRUE(Logged("Stopping browsing"));
        EXPECT_TRUE(dialog.findChild<QPushButton*>("1")->isEnabled());
        EXPECT_TRUE(dialog.findChild<QLabel*>("1047")->isEnabled());
        EXPECT_EQ(field(dialog, 1045), "Searching...");
        EXPECT_EQ(field(dialog, 1051), "Searching...");
        EXPECT_TRUE(WaitUntil([&] { return field(dialog, 1045) == "1.0"; }));
        EXPECT_TRUE(WaitUntil([&] { return field(dialog, 1051) == "1.0"; }));

        // Another unit: its own answers replace the first one's.
        list(dialog)->setCurrentRow(row(dialog, "TKM1-Beta"));
        EXPECT_TRUE(WaitUntil(
            [&] { return field(dialog, 1045) == "Not found" && field(dialog, 1051) == "1.3"; }));
        dialog.findChild<QPushButton*>("1")->click();
    });
    EXPECT_EQ(result, 1);
    ASSERT_EQ(dialogs.opened.size(), 1u);
    EXPECT_EQ(dialogs.opened[0].first, "145");
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].caption, u"Bootload Mode");
    EXPECT_EQ(prompts.asked[0].text,
              u"Please remember to place the selected unit into bootload mode.");
    EXPECT_EQ(window->findChild<QLineEdit*>("1000")->text(), "TKM1-Beta");
    // The name starts the main window's own query, which finds the unit's application.
    EXPECT_TRUE(WaitUntil([&] {
        return window->findChild<QPushButton*>("1001")->isEnabled() &&
               Q(window->controlText(1051)) == "1.3";
    }));
}

TEST_F(DiscoverDialogTest, CancelLeavesTheDeviceNameAndADoubleClickChooses) {
    startSim({"--advertise", "--unit", "TKM1-Alpha:bootloader"});
    openWindow();
    auto* deviceName = window->findChild<QLineEdit*>("1000");
    deviceName->setText("Typed-Name");
    ASSERT_TRUE(WaitUntil([&] { return window->findChild<QPushButton*>("1001")->isEnabled(); }));

    int result = discover([&](DiscoverDialog& dialog) {
        ASSERT_TRUE(WaitUntil([&] { return list(dialog)->count() == 1; }));
        list(dialog)->setCurrentRow(0);
        dialog.findChild<QPushButton*>("2")->click();
    });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(deviceName->text(), "Typed-Name");
    EXPECT_TRUE(prompts.asked.empty());

    // The close box (Escape) is Cancel too.
    result = discover([&](DiscoverDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(result, 2);

    result = discover([&](DiscoverDialog& dialog) {
        ASSERT_TRUE(WaitUntil([&] { return list(dialog)->count() == 1; }));
        QWidget* viewport = list(dialog)->viewport();
        const QPoint at = list(dialog)->visualItemRect(list(dialog)->item(0)).center();
        // A double click as the window system delivers it: a click, then the second press.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(deviceName->text(), "TKM1-Alpha");
}

TEST_F(DiscoverDialogTest, MalformedTxtAndASilentResolveNeverHoldTheDialogUp) {
    startSim({"--advertise", "--unit", "TKM1-Good:bootloader"});
    startSim({"--advertise", "--unit", "No-Txt:bootloader", "--advertise-no-txt"});
    startSim({"--advertise", "--unit", "Bad-Txt:bootloader", "--advertise-txt", "mf=VornaE",
              "--advertise-txt", "model", "--advertise-txt", "id=0xZZ", "--advertise-txt",
              "vba=999.1.1.1", "--advertise-txt", "process=x"});
    // A unit whose name is announced but whose service nobody publishes: its resolve never
    // answers.
    std::vector<std::uint8_t> ghost;
    ASSERT_TRUE(DnssdEncodeWireName({"Ghost", "_netaudio-cmc", "_udp", "local"}, ghost));
    RawPtrPublisher ptr;
    ASSERT_TRUE(ptr.publish("VornaE._sub._netaudio-cmc._udp.local", ghost));
    openWindow();
    qint64 closing = -1;
    const int result = discover([&](DiscoverDialog& dialog) {
        ASSERT_TRUE(WaitUntil([&] {
            return row(dialog, "TKM1-Good") >= 0 && Logged("Resolved 'No-Txt'") &&
                   Logged("Resolved 'Bad-Txt'") && Logged("resolve 'Ghost' initiated");
        }));
        QApplication::processEvents();
        EXPECT_EQ(names(dialog), std::set<QString>{"TKM1-Good"});
        EXPECT_EQ(dialog.logic().reports(), 1u);
        EXPECT_FALSE(Logged("Resolved 'Ghost'"));
        // Cancel while the ghost's resolve still waits: the browse stops within a pass.
        QElapsedTimer timer;
        timer.start();
        dialog.findChild<QPushButton*>("2")->click();
        closing = timer.elapsed();
    });
    EXPECT_EQ(result, 2);
    EXPECT_GE(closing, 0);
    EXPECT_LT(closing, 1000);
}

TEST_F(DiscoverDialogTest, NetworkNoneWithoutADomainManagerBrowsesNothing) {
    startSim({"--advertise", "--unit", "TKM1-Alpha:bootloader"});
    openWindow();
    window->showNetworks({u"None", u"lo", u"nosuch0"}, 0, true);
    // The browser refuses at once and says why.
    int result = discover([&](DiscoverDialog& dialog) {
        EXPECT_TRUE(WaitUntil([&] { return !dialog.logic().searching(); }));
        EXPECT_EQ(list(dialog)->count(), 0);
        EXPECT_EQ(field(dialog, dctl::kSearchStatus),
                  "No units found: no network is chosen and no Dante Domain Manager is in use; "
                  "choose the network in the main window or log in to a Domain Manager.");
        dialog.reject();
    });
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(Logged("creating new browse"));

    // A network this computer has no interface for.
    window->showNetworks({u"None", u"lo", u"nosuch0"}, 2, true);
    result = discover([&](DiscoverDialog& dialog) {
        EXPECT_TRUE(WaitUntil([&] { return !dialog.logic().searching(); }));
        EXPECT_EQ(field(dialog, dctl::kSearchStatus),
                  QString::fromUtf8("No units found: this computer has no network interface "
                                    "named \u201Cnosuch0\u201D, and no Dante Domain Manager "
                                    "is in use."));
        dialog.reject();
    });
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(Logged("creating new browse"));
}

TEST_F(DiscoverDialogTest, TheSearchLineSaysSearchingThenHowManyWereFound) {
    startSim({"--advertise", "--unit", "TKM1-Alpha:bootloader"});
    openWindow();
    const int result = discover([&](DiscoverDialog& dialog) {
        EXPECT_TRUE(field(dialog, dctl::kSearchStatus).startsWith("Searching"))
            << field(dialog, dctl::kSearchStatus).toStdString();
        // The browse runs its five seconds to the end when nobody chooses.
        ASSERT_TRUE(WaitUntil([&] { return !dialog.logic().searching(); }));
        EXPECT_EQ(list(dialog)->count(), 1);
        EXPECT_EQ(field(dialog, dctl::kSearchStatus), "1 unit found.");
        dialog.reject();
    });
    EXPECT_EQ(result, 2);
}

TEST_F(DiscoverDialogTest, ANameInUtf8IsShownAsItsTextAndItsQueryAnswers) {
    startSim(
        {"--advertise", "--unit", "B\xC3\xBChne-Links:application", "--unit-app-version", "1.3"});
    openWindow();
    const QString name = QString::fromUtf8("B\xC3\xBChne-Links");
    const int result = discover([&](DiscoverDialog& dialog) {
        ASSERT_TRUE(WaitUntil([&] { return list(dialog)->count() == 1; }));
        EXPECT_EQ(list(dialog)->item(0)->text(), name);
        list(dialog)->setCurrentRow(0);
        EXPECT_EQ(field(dialog, dctl::kSearchStatus), "Search stopped: 1 unit found.");
        EXPECT_TRUE(WaitUntil([&] { return field(dialog, 1051) == "1.3"; }))
            << field(dialog, 1051).toStdString();
        dialog.findChild<QPushButton*>("1")->click();
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(window->findChild<QLineEdit*>("1000")->text(), name);
}

}  // namespace
