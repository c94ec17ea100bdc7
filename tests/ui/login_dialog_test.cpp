// The login dialog and the Dante Domain list through the real widgets, offscreen, with the
// program's hooks and the real domain handler (startDante) against the simulated Domain
// Manager on loopback.
#include "ui/login_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <thread>

#include "app/control_ids.h"
#include "app/sequence_operations.h"
#include "bootloader/sequence/sequence_state.h"
#include "common/ignore_result.h"
#include "common/text_conversion.h"
#include "dante/runtime/dante_runtime.h"
#include "domains/handler/dante_domain_handler.h"
#include "domains/login/ddm_connect.h"
#include "domains/login/domain_list_post.h"
#include "domains/login/domain_manager_report.h"
#include "domains/plugin/domain_plugin.h"
#include "gui_support.h"
#include "sim/ddm/ddm_server.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"

namespace lc = login_ctl;

namespace {

class LoginDialogTest : public testing::Test {
  protected:
    void SetUp() override {
        TestApplication();
        ResetLoginSettings();
        InitSequenceFlags(true);
        MainWindowHooks hooks;
        AddDomainHooks(hooks, shown, prompts);
        window =
            std::make_unique<MainWindow>(prompts, operations, std::move(hooks),
                                         OptionFlags{&FactoryDefaultsFlag, &UpdateFirmwareFlag},
                                         [this](QDialog& dialog) { return dialogs.run(dialog); });
        shown = window.get();
        domain_plugin_register();
        dante_set_domain_hook(PostDomainListHook, DomainHookContext(window->handle()));
        ASSERT_EQ(startDante(), 1);
    }
    void TearDown() override {
        IgnoreResult(disconnect_domain_manager(), "the link may be down already");
        stopDante();
        dante_set_domain_hook(nullptr, nullptr);
        dante_register_domain(nullptr);
        window.reset();
        if (server) server->stop();
        QApplication::processEvents();
        ResetLoginSettings();
    }

    void startServer(DdmOptions options = {}) {
        server = std::make_unique<DdmServer>(std::move(options));
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
    }

    // The program's setup with bounds a test can wait for.
    LoginDialogSetup setup(std::uint32_t boundMs = 5000) {
        LoginDialogSetup s = ProgramLoginSetup(window->handle());
        s.procedure.limits = DdmConnectLimits{boundMs, boundMs, boundMs, boundMs};
        s.startDiscovery = [this](WindowHandle) { ++discoveryStarts; };
        s.stopDiscovery = [this] { ++discoveryStops; };
        return s;
    }

    template <class W = QWidget>
    static W* find(QWidget& dialog, int id) {
        return dialog.findChild<W*>(QString::number(id));
    }
    static void type(QDialog& dialog, int id, const QString& text) {
        find<QLineEdit>(dialog, id)->setText(text);
    }
    // Manual, the simulated Domain Manager's address, the credentials, then Login; returns
    // once the login has ended (the dialog closed or the failure shown).
    // `host` replaces the simulated Domain Manager's address when given.
    void login(LoginDialog& dialog, const char* password = "secret",
               const std::function<void()>& whileRunning = {}, const QString& host = {}) {
        find<QRadioButton>(dialog, lc::kManual)->click();
        type(dialog, lc::kHost,
             host.isEmpty() ? QString("127.0.0.1:%1").arg(server->httpsPort()) : host);
        type(dialog, lc::kUser, "admin");
        type(dialog, lc::kPassword, password);
        ASSERT_TRUE(find(dialog, lc::kLogin)->isEnabled());
        find<QPushButton>(dialog, lc::kLogin)->click();
        if (whileRunning) whileRunning();
        ASSERT_TRUE(WaitUntil([&] { return !dialog.logic().loginRunning(); }, 20000));
    }
    QComboBox* domainList() { return window->findChild<QComboBox*>(QString::number(ctl::kDomain)); }
    std::vector<std::pair<QString, unsigned>> domainEntries() {
        std::vector<std::pair<QString, unsigned>> entries;
        for (int i = 0; i < domainList()->count(); ++i)
            entries.emplace_back(domainList()->itemText(i), domainList()->itemData(i).toUInt());
        return entries;
    }
    std::uint16_t currentDomainNumber() {
        DanteLockGuard lock(kDanteLockForever);
        dante_domain current{};
        EXPECT_EQ(
            dante_domain_handler_current_domain(
                static_cast<dante_domain_handler*>(dante_context_domain_handler(dante_context())),
                &current),
            SdkError::SUCCESS);
        return current.number;
    }

    MainWindow* shown = nullptr;
    ScriptedPrompts prompts;
    SequenceOperations operations;
    RecordedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<DdmServer> server;
    int discoveryStarts = 0;
    int discoveryStops = 0;
};

using Entries = std::vector<std::pair<QString, unsigned>>;

TEST_F(LoginDialogTest, MethodsSetTheFieldsAndLoginNeedsAllFour) {
    LoginDialog dialog(window.get(), prompts, setup());
    EXPECT_EQ(dialog.windowTitle(), "DDM / Dante Director Login");
    // Auto Discovery first: the host is the discovery's to fill, the port the default.
    EXPECT_TRUE(find<QRadioButton>(dialog, lc::kAutoDiscovery)->isChecked());
    EXPECT_FALSE(find(dialog, lc::kHost)->isEnabled());
    EXPECT_FALSE(find(dialog, lc::kPort)->isEnabled());
    EXPECT_EQ(find<QLineEdit>(dialog, lc::kPort)->text(), "8443");
    EXPECT_FALSE(find(dialog, lc::kLogout)->isEnabled());
    EXPECT_EQ(discoveryStarts, 1);

    // Dante Director in a build that names none: no made-up host, a note on what it needs.
    type(dialog, lc::kUser, "admin");
    type(dialog, lc::kPassword, "secret");
    find<QRadioButton>(dialog, lc::kDanteDirector)->click();
    EXPECT_EQ(discoveryStops, 1);
    EXPECT_FALSE(find(dialog, lc::kHost)->isEnabled());
    EXPECT_TRUE(find<QLineEdit>(dialog, lc::kHost)->text().isEmpty());
    EXPECT_EQ(find<QLineEdit>(dialog, lc::kPort)->text(), "8443");
    EXPECT_FALSE(find(dialog, lc::kLogin)->isEnabled());
    auto* note = dialog.findChild<QLabel*>("note");
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(U(note->text()), kNoDirectorText);

    // Manual: the host is the user's; Login follows the four fields.
    find<QRadioButton>(dialog, lc::kManual)->click();
    EXPECT_TRUE(note->isHidden());
    EXPECT_TRUE(find(dialog, lc::kHost)->isEnabled());
    EXPECT_FALSE(find(dialog, lc::kLogin)->isEnabled());
    type(dialog, lc::kHost, "ddm.example");
    EXPECT_TRUE(find(dialog, lc::kLogin)->isEnabled());
    type(dialog, lc::kPassword, "");
    EXPECT_FALSE(find(dialog, lc::kLogin)->isEnabled());

    // Back to Auto Discovery: the host is emptied and the discovery runs again.
    find<QRadioButton>(dialog, lc::kAutoDiscovery)->click();
    EXPECT_TRUE(find<QLineEdit>(dialog, lc::kHost)->text().isEmpty());
    EXPECT_EQ(discoveryStarts, 2);
}

TEST_F(LoginDialogTest, FoundDomainManagerFillsHostAndPortOnceAndStopsTheDiscovery) {
    LoginDialog dialog(window.get(), prompts, setup());
    // The report function runs on the discovery's thread, as it does in the program.
    std::thread([&] {
        report_domain_manager(DomainHookContext(dialog.handle()), "ddm-1", 0);
    }).join();
    ASSERT_TRUE(WaitUntil([&] { return !find<QLineEdit>(dialog, lc::kHost)->text().isEmpty(); }));
    EXPECT_EQ(find<QLineEdit>(dialog, lc::kHost)->text(), "ddm-1");
    // No service record: port 0, and a login lets the handler find the Domain Manager by DNS.
    EXPECT_EQ(find<QLineEdit>(dialog, lc::kPort)->text(), "0");
    EXPECT_EQ(discoveryStops, 1);
    EXPECT_EQ(LoadLoginSettings().host, u"ddm-1");

    // Another method, then a late report: ignored.
    find<QRadioButton>(dialog, lc::kManual)->click();
    type(dialog, lc::kHost, "mine");
    report_domain_manager(DomainHookContext(dialog.handle()), "ddm-2", 8443);
    QApplication::processEvents();
    EXPECT_EQ(find<QLineEdit>(dialog, lc::kHost)->text(), "mine");
}

TEST_F(LoginDialogTest, LoginFillsTheDomainListAndAChoiceSelectsTheDomain) {
    startServer();
    EXPECT_EQ(domainEntries(), (Entries{{"<unmanaged>", 0xFFFF}}));
    EXPECT_FALSE(domainList()->isEnabled());
    {
        LoginDialog dialog(window.get(), prompts, setup());
        login(dialog);
        EXPECT_EQ(dialog.result(), kLoginDialogLoggedIn);
    }
    EXPECT_TRUE(prompts.asked.empty());
    ASSERT_TRUE(WaitUntil([&] { return domainList()->count() == 3; }));
    EXPECT_EQ(domainEntries(),
              (Entries{{"<unmanaged>", 0xFFFF}, {"Studio A", 1}, {"Studio B", 2}}));
    EXPECT_EQ(domainList()->currentText(), "<unmanaged>");
    EXPECT_TRUE(domainList()->isEnabled());

    // The user picks a domain: it becomes the handler's current domain.
    domainList()->setCurrentIndex(2);
    emit domainList()->activated(2);
    EXPECT_EQ(currentDomainNumber(), 2);

    // A second Login leaves the first connection before it makes the next.
    {
        LoginDialog dialog(window.get(), prompts, setup());
        EXPECT_TRUE(find(dialog, lc::kLogout)->isEnabled());
        login(dialog);
        EXPECT_EQ(dialog.result(), kLoginDialogLoggedIn);
    }
    EXPECT_EQ(server->httpStats().loginsAccepted, 2u);
    EXPECT_TRUE(server->link().waitFor(
        [](const DdmLinkStats& s) { return s.connections == 2 && s.open == 1; },
        std::chrono::seconds(5)));
}

TEST_F(LoginDialogTest, LogoutLeavesOnlyUnmanagedInTheDisabledList) {
    startServer();
    {
        LoginDialog dialog(window.get(), prompts, setup());
        login(dialog);
    }
    ASSERT_TRUE(WaitUntil([&] { return domainList()->count() == 3; }));
    LoginDialog dialog(window.get(), prompts, setup());
    // The dialog shows what it remembers.
    EXPECT_TRUE(find<QRadioButton>(dialog, lc::kManual)->isChecked());
    EXPECT_EQ(find<QLineEdit>(dialog, lc::kUser)->text(), "admin");
    find<QPushButton>(dialog, lc::kLogout)->click();
    EXPECT_EQ(dialog.result(), kLoginDialogLoggedOut);
    EXPECT_EQ(is_ddm_connected(), SdkError::NOTCONN);
    ASSERT_TRUE(WaitUntil([&] { return domainList()->count() == 1; }));
    EXPECT_EQ(domainEntries(), (Entries{{"<unmanaged>", 0xFFFF}}));
    EXPECT_FALSE(domainList()->isEnabled());
    EXPECT_TRUE(server->link().waitFor([](const DdmLinkStats& s) { return s.open == 0; },
                                       std::chrono::seconds(5)));
}

TEST_F(LoginDialogTest, RefusedLoginKeepsTheDialogAndTheEntries) {
    startServer();
    LoginDialog dialog(window.get(), prompts, setup());
    login(dialog, "wrong");
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text,
              u"The Domain Manager refused the user name or password: check them and log in "
              u"again.");
    EXPECT_EQ(prompts.asked[0].caption, u"Error");
    EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Error);
    EXPECT_EQ(dialog.result(), 0);  // still open
    EXPECT_TRUE(find(dialog, lc::kLogin)->isEnabled());
    EXPECT_FALSE(find(dialog, lc::kLogout)->isEnabled());
    EXPECT_EQ(find<QLineEdit>(dialog, lc::kPassword)->text(), "wrong");
    EXPECT_EQ(server->httpStats().loginsRefused, 1u);
}

// Each failure says its own cause and next step: a host where nothing answers, a server this
// build does not trust (another authority, or another key at the login than at
// identification), and one that does not answer in time.
TEST_F(LoginDialogTest, FailedLoginsTellTheirCausesApart) {
    struct Case {
        const char* what;
        DdmFault fault;
        bool nothingListens;
        std::u16string_view said;
    } cases[] = {
        {"nothing listens", DdmFault::None, true, u"No Domain Manager answers at that address"},
        {"untrusted authority", DdmFault::WrongCa, false, u"not one this build trusts"},
        {"another key at the login", DdmFault::WrongKey, false, u"not one this build trusts"},
        {"silent", DdmFault::Silent, false, u"did not answer in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DdmOptions options;
        options.fault = c.fault;
        startServer(options);
        prompts.asked.clear();
        LoginDialog dialog(window.get(), prompts, setup(1000));
        login(dialog, "secret", {}, c.nothingListens ? QString("127.0.0.1:1") : QString());
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_NE(prompts.asked[0].text.find(c.said), std::u16string::npos)
            << ToUtf8(prompts.asked[0].text);
        EXPECT_EQ(dialog.result(), 0);  // still open, for another try
        EXPECT_NE(is_ddm_connected(), SdkError::SUCCESS);
        server->stop();
    }
}

// A Domain Manager that takes the connection and says nothing: the window keeps working while
// the login waits, shows that it works, and the login ends at its bound, or at once on Cancel.
TEST_F(LoginDialogTest, SilentDomainManagerNeitherFreezesTheWindowNorHoldsTheLogin) {
    DdmOptions silent;
    silent.fault = DdmFault::Silent;
    startServer(silent);
    {
        LoginDialog dialog(window.get(), prompts, setup(1000));
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(50);
        login(dialog, "secret", [&] {
            EXPECT_FALSE(dialog.findChild<QProgressBar*>("busy")->isHidden());
            EXPECT_FALSE(find(dialog, lc::kLogin)->isEnabled());
        });
        EXPECT_GE(ticks, 5);  // the event loop ran throughout
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_TRUE(dialog.findChild<QProgressBar*>("busy")->isHidden());
    }
    LoginDialog dialog(window.get(), prompts, setup(20000));
    QElapsedTimer elapsed;
    elapsed.start();
    login(dialog, "secret", [&] { find<QPushButton>(dialog, lc::kCancel)->click(); });
    EXPECT_EQ(dialog.result(), kLoginDialogCancelled);
    EXPECT_LT(elapsed.elapsed(), 3000);
    EXPECT_EQ(prompts.asked.size(), 1u);  // no failure box for a cancelled login
}

TEST_F(LoginDialogTest, ClosingTheMainWindowLeavesTheDomainManager) {
    startServer();
    {
        LoginDialog dialog(window.get(), prompts, setup());
        login(dialog);
    }
    ASSERT_EQ(is_ddm_connected(), SdkError::SUCCESS);
    window->close();  // the scripted prompt answers Yes
    EXPECT_EQ(is_ddm_connected(), SdkError::NOTCONN);
    EXPECT_TRUE(server->link().waitFor([](const DdmLinkStats& s) { return s.open == 0; },
                                       std::chrono::seconds(5)));
}

}  // namespace
