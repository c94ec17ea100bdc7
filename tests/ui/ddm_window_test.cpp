// The main window in a managed domain: the user logs in through the window's login dialog to
// the simulated Domain Manager, picks the domain in the Dante Domain list, and finds, queries
// and updates a unit that only the Domain Manager's relays reach. The local ConMon service
// runs but hosts no unit, so nothing reaches the unit another way.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <memory>

#include "app/control_ids.h"
#include "app/login_ids.h"
#include "app/sequence_operations.h"
#include "bootloader/sequence/sequence_state.h"
#include "bootloader/sequence/unit_request_queue.h"
#include "common/ignore_result.h"
#include "dante/runtime/dante_runtime.h"
#include "dante/transport/conmon_transport.h"
#include "domains/handler/dante_domain_handler.h"
#include "domains/login/ddm_connect.h"
#include "domains/login/domain_list_post.h"
#include "domains/login/login_settings.h"
#include "domains/plugin/domain_plugin.h"
#include "gui_support.h"
#include "tests/relayed_site.h"
#include "ui/discover_dialog.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"

namespace lc = login_ctl;

namespace {

using namespace std::chrono_literals;

constexpr const char* kStage = "TKM1-Stage";  // in its bootloader
constexpr const char* kBooth = "TKM1-Booth";  // in its application

class DdmWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        TestApplication();
        ResetLoginSettings();
        std::string error;
        ASSERT_TRUE(site.start(&error)) << error;
        stage = site.addUnit(kStage, UnitMode::Bootloader, 1);
        booth = site.addUnit(kBooth, UnitMode::Application, 2);

        InitSequenceFlags(true);
        MainWindowHooks hooks;
        const std::uint16_t port = site.conmon().port();
        hooks.makeTransport = [port](std::u16string_view name) -> std::unique_ptr<Transport> {
            ConMonTransportOptions options;
            options.servicePort = port;
            return std::make_unique<ConMonTransport>(std::u16string(name).c_str(), options);
        };
        AddDomainHooks(hooks, shown, prompts);
        window =
            std::make_unique<MainWindow>(prompts, operations, std::move(hooks),
                                         OptionFlags{&FactoryDefaultsFlag, &UpdateFirmwareFlag},
                                         [this](QDialog& dialog) { return dialogs.run(dialog); });
        shown = window.get();
        window->show();
        domain_plugin_register();
        dante_set_domain_hook(PostDomainListHook, DomainHookContext(window->handle()));
        DanteStartOptions start;
        start.managerWaitMs = 100;  // no manager service here: the network list stays empty
        ASSERT_EQ(startDanteWith(start), 1);
        startQueue();
    }

    void TearDown() override {
        stopQueue();
        operations.waitForWorker();
        IgnoreResult(disconnect_domain_manager(), "the link may be down already");
        stopDante();
        dante_set_domain_hook(nullptr, nullptr);
        dante_register_domain(nullptr);
        window.reset();
        site.stop();
        QApplication::processEvents();
        ResetLoginSettings();
    }

    template <class W = QWidget>
    W* control(int id) const {
        return window->findChild<W*>(QString::number(id));
    }
    bool enabled(int id) const { return control(id)->isEnabled(); }
    QString text(int id) const { return Q(window->controlText(id)); }
    QComboBox* domainList() const { return control<QComboBox>(ctl::kDomain); }

    // The window's "..." button opens the login dialog; the user chooses Manual, types the
    // simulated Domain Manager's address and the credentials, and logs in.
    int loginThroughTheWindow() {
        int result = -1;
        dialogs.inspect = [&](QDialog& dialog) {
            auto* login = dynamic_cast<LoginDialog*>(&dialog);
            EXPECT_NE(login, nullptr) << dialog.objectName().toStdString();
            if (!login) return 0;
            login->findChild<QRadioButton*>(QString::number(lc::kManual))->click();
            auto type = [&](int id, const QString& value) {
                login->findChild<QLineEdit*>(QString::number(id))->setText(value);
            };
            type(lc::kHost, QString("127.0.0.1:%1").arg(site.server().httpsPort()));
            type(lc::kUser, "admin");
            type(lc::kPassword, "secret");
            login->findChild<QPushButton*>(QString::number(lc::kLogin))->click();
            EXPECT_TRUE(WaitUntil([&] { return !login->logic().loginRunning(); }));
            result = login->result();
            return result;
        };
        control<QPushButton>(ctl::kLogin)->click();
        dialogs.inspect = nullptr;
        return result;
    }

    // Logged in and "Studio A" current, chosen in the window's list.
    void joinStudioA() {
        ASSERT_EQ(loginThroughTheWindow(), kLoginDialogLoggedIn);
        ASSERT_TRUE(WaitUntil([&] { return domainList()->findText("Studio A") >= 0; }));
        const int row = domainList()->findText("Studio A");
        domainList()->setCurrentIndex(row);
        emit domainList()->activated(row);
        DanteLockGuard lock(kDanteLockForever);
        dante_domain current{};
        EXPECT_EQ(
            dante_domain_handler_current_domain(
                static_cast<dante_domain_handler*>(dante_context_domain_handler(dante_context())),
                &current),
            SdkError::SUCCESS);
        ASSERT_EQ(current.number, 1);
    }

    // Types a name into Device Name and waits for its query to end.
    void query(const char* device) {
        control<QLineEdit>(ctl::kDeviceName)->setText(device);
        ASSERT_TRUE(WaitUntil([&] { return enabled(ctl::kDiscover); }));
        QApplication::processEvents();
    }

    MainWindow* shown = nullptr;
    ScriptedPrompts prompts;
    RecordedDialogs dialogs;
    SequenceOperations operations;
    std::unique_ptr<MainWindow> window;
    RelayedSite site;
    std::shared_ptr<SimulatedUnit> stage;
    std::shared_ptr<SimulatedUnit> booth;
};

// Before the login the name finds nothing; in the domain the query answers through the Domain
// Manager, and Update programs the release byte for byte.
TEST_F(DdmWindowTest, LoggedInTheWindowQueriesAndUpdatesAUnitThroughTheDomainManager) {
    query(kStage);
    EXPECT_EQ(text(1051), "Not found");
    EXPECT_FALSE(enabled(1004));

    joinStudioA();
    query(kBooth);
    EXPECT_EQ(text(1051), "1.0");
    EXPECT_TRUE(enabled(1043));  // its application runs: Enter Bootload
    EXPECT_FALSE(enabled(1004));

    query(kStage);
    EXPECT_EQ(text(1051), "1.0");
    EXPECT_TRUE(enabled(1039));
    ASSERT_TRUE(enabled(1004));
    prompts.asked.clear();
    control<QPushButton>(1004)->click();
    ASSERT_TRUE(WaitUntil([&] { return prompts.asked.size() >= 2; }, 120000));
    EXPECT_EQ(prompts.asked[1].text, u"The firmware updated successfully.");
    EXPECT_EQ(prompts.asked[1].caption, u"Success");
    EXPECT_EQ(control<QProgressBar>(1003)->value(), 0);
    EXPECT_TRUE(stage->programmingComplete());
    EXPECT_TRUE(stage->programmedImageHex() == ReleaseImageText(REFLASHER_RELEASE_HEX))
        << "the unit's image differs from the release";

    const RelayStats stats = site.relay().stats();
    EXPECT_GT(stats.controlMessages, 700u);  // 6,249 records eight at a time, and the rest
    EXPECT_EQ(stats.controlRefused, 0u);
    EXPECT_EQ(site.conmon().stats().delivered, 0u);  // nothing went the local way
    // The query after the outcome finds the unit through the Domain Manager again.
    ASSERT_TRUE(WaitUntil([&] { return enabled(ctl::kDiscover); }));
}

// The Domain Manager goes away part-way through an update: the window reports a failure, never
// a success, and takes input again.
TEST_F(DdmWindowTest, ADomainManagerThatVanishesMidUpdateIsReportedAsAFailure) {
    joinStudioA();
    query(kStage);
    ASSERT_TRUE(enabled(1004));
    prompts.asked.clear();
    auto* progress = control<QProgressBar>(1003);
    control<QPushButton>(1004)->click();
    ASSERT_TRUE(WaitUntil([&] { return progress->value() >= 10 || prompts.asked.size() >= 2; }));
    ASSERT_LT(prompts.asked.size(), 2u) << "the update ended before the Domain Manager went";
    site.server().stop();
    ASSERT_TRUE(WaitUntil([&] { return prompts.asked.size() >= 2; }, 60000));
    EXPECT_EQ(prompts.asked[1].caption, u"Error");
    EXPECT_EQ(prompts.asked[1].icon, PromptIcon::Error);
    EXPECT_EQ(prompts.asked[1].text,
              u"The firmware update could not complete. The unit stopped answering while records "
              u"were sent.");
    EXPECT_FALSE(stage->programmingComplete());
    EXPECT_EQ(text(1011), "Progress: Idle");
    EXPECT_TRUE(control(ctl::kDeviceName)->isEnabled());
}

// "Discover..." in the domain lists the units the Domain Manager's browse reports, and OK puts
// the chosen one into Device Name.
TEST_F(DdmWindowTest, DiscoverListsTheDomainsUnitsThroughTheDomainManager) {
    joinStudioA();
    int result = -1;
    dialogs.inspect = [&](QDialog& dialog) {
        auto& discover = static_cast<DiscoverDialog&>(dialog);
        dialog.show();
        auto* list = discover.findChild<QListWidget*>("1012");
        EXPECT_TRUE(WaitUntil([&] { return list->count() >= 2; }));
        QStringList names;
        for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
        names.sort();
        EXPECT_EQ(names, QStringList({kBooth, kStage}));
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text() == kBooth) list->setCurrentRow(i);
        EXPECT_TRUE(
            WaitUntil([&] { return discover.findChild<QLabel*>("1051")->text() == "1.0"; }));
        discover.findChild<QPushButton*>("1")->click();
        result = dialog.result();
        return result;
    };
    control<QPushButton>(ctl::kDiscover)->click();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(control<QLineEdit>(ctl::kDeviceName)->text(), kBooth);
    EXPECT_GE(site.relay().stats().browseSubscribes, 1u);
    EXPECT_TRUE(site.relay().waitFor([](const RelayStats& s) { return s.browseCancels >= 1; }, 5s));
}

}  // namespace
