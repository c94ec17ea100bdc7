#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/login_ids.h"
#include "app/prompts.h"
#include "dante/runtime/sdk_error.h"
#include "domains/login/ddm_failure.h"
#include "domains/login/login_settings.h"
#include "messages/window_message.h"

// The login dialog's widgets as its decisions see them (ids of app/login_ids.h).
class LoginDialogView {
  public:
    virtual ~LoginDialogView() = default;
    virtual std::u16string fieldText(int id) = 0;
    // Setting a field's text counts as an edit of it (the view calls onFieldEdited).
    virtual void setFieldText(int id, std::u16string_view text) = 0;
    virtual void enableControl(int id, bool enable) = 0;
    virtual void checkMethod(int id) = 0;
    // A line under the fields: what a method needs, or what the dialog is doing ("" hides it).
    virtual void showNote(std::u16string_view text) = 0;
    // The dialog works on a login: a busy indicator, the fields held still.
    virtual void showWorking(bool working) = 0;
    virtual void endDialog(int result) = 0;
};

// What the dialog reaches beyond its widgets.
struct LoginServices {
    std::function<bool()> isConnected;
    // The Domain Manager discovery for this dialog: found hosts come back as
    // UM_DOMAIN_MANAGER_FOUND (onMessage), with the host and port already in the settings.
    std::function<void()> startDiscovery;
    // Stops it and waits until it has ended.
    std::function<void()> stopDiscovery;
    // Runs the connection procedure away from the dialog's thread with these settings and
    // calls onLoginFinished with its status on the dialog's thread.
    std::function<void(const LoginSettings&)> startLogin;
    // Asks a running procedure to give up; it still ends through onLoginFinished.
    std::function<void()> cancelLogin;
    std::function<void()> disconnect;
    // Tells the main window that the domain list is back to "<unmanaged>" alone.
    std::function<void()> postDomainsReset;
    // The Dante Director this build logs in to; empty when the build names none.
    std::u16string directorHost;
};

// The failure box's text when nothing more is known of why the login failed.
inline constexpr std::u16string_view kLoginFailedText = u"Unable to connect to the Domain Manager.";
inline constexpr std::u16string_view kLoginWorkingText = u"Logging in...";
inline constexpr std::u16string_view kLoginCancellingText = u"Cancelling...";
inline constexpr std::u16string_view kNoDirectorText =
    u"This build names no Dante Director host: choose Manual and enter the Director's address.";

// The failure box's text: why the login failed and what to do next, told apart for refused
// credentials, a host that does not resolve or answer, no answer in time and a server this
// build does not trust.
std::u16string LoginFailureText(SdkError status, DdmFailure failure);

class LoginDialogLogic {
  public:
    LoginDialogLogic(LoginDialogView& view, Prompts& prompts, LoginServices services);

    void initialise();
    // A method radio button (1070, 1071, 1072) was chosen.
    void onMethodChosen(int id);
    // User name, password, host or port changed.
    void onFieldEdited();
    void onLogin();
    // `failure`: why the procedure failed; None lets the status alone say.
    void onLoginFinished(SdkError status, DdmFailure failure = DdmFailure::None);
    void onLogout();
    // Cancel, Escape or the close box. Returns true when the dialog may close now; during a
    // login it asks the procedure to stop and closes when it has ended.
    bool onCancel();
    // The dialog is going away.
    void onClose();
    void onMessage(WindowMessage& message);

    bool loginRunning() const { return loginRunning_; }

  private:
    void updateLogin();
    void useDefaultPort();
    void chooseDirector();
    void stopDiscovery();
    void startDiscovery();

    LoginDialogView& view_;
    Prompts& prompts_;
    LoginServices services_;
    LoginSettings settings_;
    bool discoveryRunning_ = false;
    bool loginRunning_ = false;
    bool closeWhenDone_ = false;
};
