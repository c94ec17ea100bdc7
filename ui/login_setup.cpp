// The login dialog as the program runs it.
#include "common/ignore_result.h"
#include "domains/discovery/mdns_discover.h"
#include "domains/login/ddm_connect.h"
#include "domains/login/domain_list_post.h"
#include "domains/login/domain_manager_report.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"

// Discovery runs only between the dialog's startDiscovery and stopDiscovery calls, and each report
// reaches report_domain_manager with a context built from the dialog's handle.
LoginDialogSetup ProgramLoginSetup(WindowHandle mainWindow) {
    LoginDialogSetup setup;
    setup.mainWindow = mainWindow;
    setup.directorHost = BuildDirectorHost();
    // Each host found goes into the settings and to the dialog (UM_DOMAIN_MANAGER_FOUND).
    setup.startDiscovery = [](WindowHandle dialog) {
        mdns_discover_start(report_domain_manager, DomainHookContext(dialog));
    };
    setup.stopDiscovery = [] { mdns_discover_stop(); };
    return setup;
}

void AddDomainHooks(MainWindowHooks& hooks, MainWindow* const& window, Prompts& prompts) {
    // Holds window and prompts by reference, so both must outlive the hooks; a window that is null
    // when the hook runs makes it do nothing.
    hooks.runLogin = [&window, &prompts] {
        if (!window) return;
        LoginDialog dialog(window, prompts, ProgramLoginSetup(window->handle()));
        window->runDialog(dialog);
    };
    hooks.selectDomain = [](unsigned number) {
        // The number is narrowed to 16 bits, so 65537 selects domain 1.
        IgnoreResult(select_domain(static_cast<std::uint16_t>(number)),
                     "a refused choice changes nothing; the next list event rebuilds the list");
    };
    // Any error other than SUCCESS counts as not connected.
    hooks.isDomainManagerConnected = [] { return is_ddm_connected() == SdkError::SUCCESS; };
    hooks.disconnectDomainManager = [] {
        IgnoreResult(disconnect_domain_manager(),
                     "a link that is down already has nothing to close");
    };
}
