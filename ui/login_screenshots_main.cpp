// reflasher-login-screenshots DIR: renders the Domain Manager login dialog in each connection
// method, and while it logs in, to PNG files in DIR, offscreen.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <cstdio>
#include <memory>

#include "app/login_ids.h"
#include "dante/runtime/dante_runtime.h"
#include "domains/login/domain_list_post.h"
#include "domains/login/domain_manager_report.h"
#include "domains/plugin/domain_plugin.h"
#include "package/build_package.h"
#include "ui/login_dialog.h"

namespace lc = login_ctl;

namespace {

class NoPrompts final : public Prompts {
  public:
    PromptAnswer ask(const Prompt&) override { return PromptAnswer::Ok; }
};

bool Save(QWidget& widget, const QDir& dir, const char* name) {
    widget.show();
    QApplication::processEvents();
    const QString path = dir.filePath(QString(name) + ".png");
    const bool saved = widget.grab().save(path, "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    return saved;
}

void Type(QWidget& dialog, int id, const char* text) {
    dialog.findChild<QLineEdit*>(QString::number(id))->setText(text);
}

void Choose(QWidget& dialog, int id) {
    dialog.findChild<QRadioButton*>(QString::number(id))->click();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(".")) return 1;
    LoadBuildPackage();

    domain_plugin_register();
    if (startDante() != 1) return 1;
    NoPrompts prompts;
    LoginDialogSetup setup = ProgramLoginSetup(0);
    setup.procedure.trace = [](void*, const char*) {};
    setup.startDiscovery = [](WindowHandle) {};
    setup.stopDiscovery = [] {};
    auto dialog = std::make_unique<LoginDialog>(nullptr, prompts, setup);
    bool ok = Save(*dialog, dir, "login-auto-discovery");

    // What a Domain Manager found on the network fills in.
    report_domain_manager(DomainHookContext(dialog->handle()), "ddm-studio", 8443);
    QApplication::processEvents();
    Type(*dialog, lc::kUser, "operator");
    Type(*dialog, lc::kPassword, "secret");
    ok &= Save(*dialog, dir, "login-auto-discovery-found");

    Choose(*dialog, lc::kDanteDirector);
    ok &= Save(*dialog, dir, "login-dante-director");

    Choose(*dialog, lc::kManual);
    Type(*dialog, lc::kHost, "ddm.studio.example");
    ok &= Save(*dialog, dir, "login-manual");

    // Logging in: the Dante side is held while the picture is taken, so the login waits at its
    // start; closing the dialog afterwards gives it up.
    dante_lock_acquire(kDanteLockForever);
    dialog->logic().onLogin();
    ok &= Save(*dialog, dir, "login-working");
    dante_lock_release();
    dialog->reject();
    dialog.reset();
    stopDante();
    return ok ? 0 : 1;
}
