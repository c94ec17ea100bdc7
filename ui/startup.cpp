#include "ui/startup.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <clocale>

#include "app/sequence_operations.h"
#include "bootloader/sequence/sequence_state.h"
#include "bootloader/sequence/unit_request_queue.h"
#include "common/text_conversion.h"
#include "dante/conmon/service_probe.h"
#include "dante/manager/network_selection.h"
#include "dante/runtime/dante_runtime.h"
#include "dante/transport/conmon_transport.h"
#include "desktop/firewall.h"
#include "domains/login/domain_list_post.h"
#include "messages/string_table.h"
#include "package/build_package.h"
#include "package/resources.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"
#include "ui/network_list_sink.h"
#include "ui/qt_prompts.h"
#include "ui/qt_text.h"
#include "ui/splash.h"
#include "ui/tray_icon.h"

namespace {

// Keeps the event loop turning (the splash keeps painting) for `ms` milliseconds.
void PauseWithEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Whether startDante found the manager service answering (it goes on without it).
bool ManagerAnswers() {
    DanteLockGuard lock(kSelectNetworkLockWaitMs);
    const auto* client = static_cast<const ManagerClient*>(dante_manager_client());
    return lock.held() && client != nullptr && cmm_client_get_state(client) == kManagerConnected;
}

}  // namespace

int RunDesktopProgram() {
    // Qt reads options from argv; the program takes none, so it gets only its name.
    int argc = 1;
    char name[] = "reflasher";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    return RunDesktop(nullptr);
}

int RunDesktop(Prompts* startupPrompts, const StartupObserver* observer) {
    QApplication::setQuitOnLastWindowClosed(false);

    // Resource texts convert under the user's locale (Qt has set it from the environment
    // already; this makes the choice explicit for the C library).
    std::setlocale(LC_ALL, "");

    UpdaterProperties.LoadProperties("UPDATER");
    UnitProperties.LoadProperties("UNIT");
    const bool hasImage = HasResource("APPLICATION", "HEX");
    InitSequenceFlags(hasImage);
    if (!hasImage) {
        QtPrompts boxes;
        Prompts& prompts = startupPrompts ? *startupPrompts : boxes;
        prompts.ask(Prompt{UpdaterProperties.GetText(u"error-message.NoHexFile"),
                           std::u16string(UiText(ids::kError)), PromptIcon::Error,
                           PromptButtons::Ok});
        return 1;
    }

    auto splash = std::make_unique<Splash>();
    splash->show();
    splash->repaint();
    QApplication::processEvents();
    if (observer && observer->splashShown) observer->splashShown(*splash);
    ApplicationImage.LoadHex("APPLICATION");
    // The splash stays up at least this long after the image is in.
    PauseWithEvents(500);

    QtPrompts prompts;
    SequenceOperations operations;
    TrayIcon tray;
    MainWindowHooks hooks;
    hooks.setTrayBusy = [&tray](bool busy) { tray.setBusy(busy); };
    hooks.selectNetwork = [](std::u16string_view name) { selectNetwork(name); };
    hooks.makeTransport = [](std::u16string_view name) -> std::unique_ptr<Transport> {
        return std::make_unique<ConMonTransport>(std::u16string(name).c_str());
    };
    MainWindow* shown = nullptr;
    AddDomainHooks(hooks, shown, prompts);
    MainWindow window(prompts, operations, std::move(hooks),
                      OptionFlags{&FactoryDefaultsFlag, &UpdateFirmwareFlag});
    shown = &window;
    prompts.setOwner(&window);

    // The window's initialisation: the network list's hooks, then the Dante facilities (which
    // may wait a while for the local manager service). Without them the program still runs.
    QtNetworkListSink networkSink(&window);
    RegisterManagerClient();
    InstallNetworkListHooks(&networkSink);
    dante_set_domain_hook(PostDomainListHook, DomainHookContext(window.handle()));
    startDante();
    window.watchServices([] {
        return ToUtf16(LocalServiceProblem(ProbeLocalConMonService(kLocalConMonServicePort),
                                           kLocalConMonServicePort));
    });
    window.setManagerAnswers(ManagerAnswers());

    window.show();
    splash->close();
    splash.reset();
    window.repaint();
    if (observer && observer->windowShown) observer->windowShown(window);

    EnsureFirewallRule(*HostFirewallPolicy(),
                       [&prompts](std::u16string_view text, std::u16string_view caption) {
                           prompts.ask(Prompt{std::u16string(text), std::u16string(caption),
                                              PromptIcon::Warning, PromptButtons::Ok});
                       });
    tray.start();
    startQueue();

    QObject::connect(&window, &MainWindow::windowDestroyed, qApp, [] { QApplication::exit(0); });
    if (observer && observer->running) observer->running(window);
    const int code = QApplication::exec();

    // Normally the window waited for a running update or exit before it closed. If the loop
    // ended some other way (the desktop session ending), the window stops taking reports, so a
    // worker waiting for one is released, and the worker finishes before the runtime it uses
    // is torn down.
    Windows().remove(window.handle());
    operations.waitForWorker();

    tray.stop();
    stopQueue();
    stopDante();
    dante_set_domain_hook(nullptr, nullptr);
    InstallNetworkListHooks(nullptr);
    networkSink.detach();
    return code;
}
