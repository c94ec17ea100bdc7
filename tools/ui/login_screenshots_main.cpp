// reflasher-login-screenshots DIR: renders the Domain Manager login dialog in each connection
// method, while it logs in, and the box of a login that failed, to PNG files in DIR, offscreen.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <cstdio>
#include <memory>

#include "app/inert_window_parts.h"
#include "app/login_dialog_logic.h"
#include "app/login_ids.h"
#include "dante/runtime/dante_runtime.h"
#include "domains/login/domain_list_post.h"
#include "domains/login/domain_manager_report.h"
#include "domains/plugin/domain_plugin.h"
#include "package/build_package.h"
#include "tools/ui/screenshot_program.h"
#include "ui/login_dialog.h"
#include "ui/qt_prompts.h"

namespace lc = login_ctl;

namespace {

void Type(QWidget& dialog, int id, const char* text) {
    dialog.findChild<QLineEdit*>(QString::number(id))->setText(text);
}

void Choose(QWidget& dialog, int id) {
    dialog.findChild<QRadioButton*>(QString::number(id))->click();
}

bool RenderAll(const QDir& dir) {
    domain_plugin_register();
    if (startDante() != 1) return false;
    NoPrompts prompts;
    LoginDialogSetup setup = ProgramLoginSetup(0);
    setup.procedure.trace = [](void*, const char*) {};
    setup.startDiscovery = [](WindowHandle) {};
    setup.stopDiscovery = [] {};
    auto dialog = std::make_unique<LoginDialog>(nullptr, prompts, setup);
    bool ok = SaveScreenshot(*dialog, dir, "login-auto-discovery");

    // What a Domain Manager found on the network fills in.
    report_domain_manager(DomainHookContext(dialog->handle()), "ddm-studio", 8443);
    QApplication::processEvents();
    Type(*dialog, lc::kUser, "operator");
    Type(*dialog, lc::kPassword, "secret");
    ok &= SaveScreenshot(*dialog, dir, "login-auto-discovery-found");

    Choose(*dialog, lc::kDanteDirector);
    ok &= SaveScreenshot(*dialog, dir, "login-dante-director");

    Choose(*dialog, lc::kManual);
    Type(*dialog, lc::kHost, "ddm.studio.example");
    ok &= SaveScreenshot(*dialog, dir, "login-manual");

    // Logging in: the Dante side is held while the picture is taken, so the login waits at its
    // start; closing the dialog afterwards gives it up.
    dante_lock_acquire(kDanteLockForever);
    dialog->logic().onLogin();
    ok &= SaveScreenshot(*dialog, dir, "login-working");
    dante_lock_release();

    {
        // A login that failed: the box over the dialog names the cause and the next step.
        QMessageBox failed(dialog.get());
        SetUpPromptBox(failed, Prompt{LoginFailureText(SdkError::NOTFOUND, DdmFailure::Untrusted),
                                      u"Error", PromptIcon::Error, PromptButtons::Ok});
        ok &= SaveScreenshot(failed, dir, "login-failed-untrusted");
    }
    dialog->reject();
    dialog.reset();
    stopDante();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    return RunScreenshotProgram(argc, argv, RenderAll);
}
