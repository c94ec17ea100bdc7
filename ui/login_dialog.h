#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "app/login_dialog_logic.h"
#include "app/login_worker.h"
#include "domains/login/ddm_connect.h"
#include "messages/window_registry.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;

// What the login dialog works with beyond its widgets. The defaults are the program's.
struct LoginDialogSetup {
    // The main window, told when a logout leaves only "<unmanaged>" in its domain list.
    WindowHandle mainWindow = 0;
    // The procedure's bounds and trace (its stop flag is the dialog's own).
    DdmProcedureOptions procedure;
    // The Dante Director of this build (empty: none).
    std::u16string directorHost;
    // The Domain Manager discovery: started with the dialog's window handle, whose reports go
    // through report_domain_manager; stopped with a wait. Empty: no discovery.
    std::function<void(WindowHandle dialog)> startDiscovery;
    std::function<void()> stopDiscovery;
};

// The Dante Director host name this build was made with ("" when none).
std::u16string BuildDirectorHost();
// The setup of the program: its Dante Director and the multicast DNS discovery.
LoginDialogSetup ProgramLoginSetup(WindowHandle mainWindow);

class MainWindow;
struct MainWindowHooks;
// The main window's domain hooks: "..." opens this dialog over `window` (set once the window
// exists), the Dante Domain list's choice, the connected query and the disconnect.
void AddDomainHooks(MainWindowHooks& hooks, MainWindow* const& window, Prompts& prompts);

// "DDM / Dante Director Login": the connection method, the Domain Manager's address and the
// credentials. Login runs the connection procedure on a thread of its own; the dialog shows
// that it works and stays responsive, and Cancel gives the login up.
class LoginDialog : public QDialog, private LoginDialogView {
    Q_OBJECT
  public:
    LoginDialog(QWidget* parent, Prompts& prompts, LoginDialogSetup setup);
    ~LoginDialog() override;

    WindowHandle handle() const { return handle_; }
    LoginDialogLogic& logic() { return logic_; }

    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // LoginDialogView
    std::u16string fieldText(int id) override;
    void setFieldText(int id, std::u16string_view text) override;
    void enableControl(int id, bool enable) override;
    void checkMethod(int id) override;
    void showNote(std::u16string_view text) override;
    void showWorking(bool working) override;
    void endDialog(int result) override;

    void buildControls();
    LoginServices makeServices();
    QLineEdit* edit(int id) const;

    LoginDialogSetup setup_;
    LoginDialogLogic logic_;
    WindowHandle handle_ = 0;
    QLabel* note_ = nullptr;
    QProgressBar* busy_ = nullptr;
    bool ended_ = false;
    // Last: it ends (and stops calling back) before the rest of the dialog goes.
    std::unique_ptr<LoginWorker> worker_;
};
