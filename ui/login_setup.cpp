// The login dialog as the program runs it.
#include "domains/login/ddm_connect.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"

LoginDialogSetup ProgramLoginSetup(WindowHandle mainWindow) {
    LoginDialogSetup setup;
    setup.mainWindow = mainWindow;
    setup.directorHost = BuildDirectorHost();
    return setup;
}

void AddDomainHooks(MainWindowHooks& hooks, MainWindow* const& window, Prompts& prompts) {
    hooks.runLogin = [&window, &prompts] {
        if (!window) return;
        LoginDialog dialog(window, prompts, ProgramLoginSetup(window->handle()));
        window->runDialog(dialog);
    };
    hooks.selectDomain = [](unsigned number) {
        // A choice the domain handler refuses changes nothing; the next list event rebuilds
        // the list either way.
        select_domain(static_cast<std::uint16_t>(number));
    };
    hooks.isDomainManagerConnected = [] { return is_ddm_connected() == SdkError::SUCCESS; };
    hooks.disconnectDomainManager = [] { disconnect_domain_manager(); };
}
