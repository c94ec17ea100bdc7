/*
 * Runs the Domain Manager login dialog. initialise loads the stored settings and sets up the
 * method stored there, the radio buttons switch the method, and each change is written back with
 * StoreLoginSettings. onLogin reads the fields, locks the dialog and starts the login service, and
 * onLoginFinished either ends the dialog or unlocks it and reports the failure. While Auto
 * Discovery is chosen, a discovery runs, and its UM_DOMAIN_MANAGER_FOUND report fills host and
 * port. loginRunning_ blocks a method change, a second login or a logout while a login runs.
 */
#include "app/login_dialog_logic.h"

#include "common/text_conversion.h"
#include "messages/window_message_ids.h"

namespace lc = login_ctl;

namespace {

// The fields hold one character less than the settings keep.
std::u16string Field(LoginDialogView& view, int id, std::size_t chars) {
    std::u16string text = view.fieldText(id);
    // With chars 64, a 70-character entry is cut to 63.
    if (text.size() > chars - 1) text.resize(chars - 1);
    return text;
}

int MethodButton(LoginMethod method) {
    switch (method) {
        case LoginMethod::DanteDirector:
            return lc::kDanteDirector;
        case LoginMethod::Manual:
            return lc::kManual;
        case LoginMethod::AutoDiscovery:
            break;
    }
    // A method value outside the three cases falls out of the switch to Auto Discovery.
    return lc::kAutoDiscovery;
}

// "name:port" with one colon (so never an IPv6 address) and a port of 1 to 65535.
void SplitHostPort(LoginSettings* settings) {
    // The host is left unchanged when it has no colon, starts with one, or has a second one;
    // "ddm.local:8443" becomes host "ddm.local" and port 8443.
    const std::size_t colon = settings->host.find(u':');
    if (colon == std::u16string::npos || colon == 0 ||
        settings->host.find(u':', colon + 1) != std::u16string::npos)
        return;
    const std::uint16_t port =
        ParseLoginPort(std::u16string_view(settings->host).substr(colon + 1));
    // A parsed port of 0 leaves the host as typed, colon included.
    if (port == 0) return;
    settings->host.resize(colon);
    settings->port = port;
    settings->portText = FormatLoginPort(port);
}

}  // namespace

LoginDialogLogic::LoginDialogLogic(LoginDialogView& view, Prompts& prompts, LoginServices services)
    : view_(view), prompts_(prompts), services_(std::move(services)) {}

void LoginDialogLogic::initialise() {
    settings_ = LoadLoginSettings();
    // The port field is never editable, and Login stays disabled until updateLogin finds every
    // field filled.
    view_.enableControl(lc::kPort, false);
    view_.enableControl(lc::kLogin, false);
    view_.enableControl(lc::kLogout, services_.isConnected && services_.isConnected());
    view_.checkMethod(MethodButton(settings_.method));
    switch (settings_.method) {
        case LoginMethod::AutoDiscovery:
            view_.enableControl(lc::kHost, false);
            // Auto Discovery stores a cleared host and the default port until a found Domain
            // Manager replaces them.
            settings_.host.clear();
            useDefaultPort();
            StoreLoginSettings(settings_);
            startDiscovery();
            break;
        case LoginMethod::DanteDirector:
            chooseDirector();
            break;
        case LoginMethod::Manual:
            // The port text is rebuilt from the stored number, so the field and the number agree.
            settings_.portText = FormatLoginPort(settings_.port);
            view_.setFieldText(lc::kHost, settings_.host);
            view_.setFieldText(lc::kPort, settings_.portText);
            StoreLoginSettings(settings_);
            break;
    }
    view_.setFieldText(lc::kUser, settings_.userName);
    view_.setFieldText(lc::kPassword, settings_.password);
    updateLogin();
}

void LoginDialogLogic::onMethodChosen(int id) {
    if (loginRunning_) return;
    // A running discovery is stopped first; Auto Discovery starts a new one only after the
    // settings are stored.
    stopDiscovery();
    view_.showNote(u"");
    if (id == lc::kAutoDiscovery) {
        settings_.method = LoginMethod::AutoDiscovery;
        settings_.host.clear();
        useDefaultPort();
        view_.setFieldText(lc::kHost, u"");
        view_.enableControl(lc::kHost, false);
        StoreLoginSettings(settings_);
        updateLogin();
        startDiscovery();
    } else if (id == lc::kDanteDirector) {
        chooseDirector();
    } else if (id == lc::kManual) {
        settings_.method = LoginMethod::Manual;
        useDefaultPort();
        view_.enableControl(lc::kHost, true);
        StoreLoginSettings(settings_);
        updateLogin();
    }
}

void LoginDialogLogic::onFieldEdited() {
    updateLogin();
}

void LoginDialogLogic::onLogin() {
    if (loginRunning_) return;
    stopDiscovery();
    settings_.userName = Field(view_, lc::kUser, kLoginUserChars);
    settings_.password = Field(view_, lc::kPassword, kLoginPasswordChars);
    settings_.host = Field(view_, lc::kHost, kLoginHostChars);
    settings_.portText = Field(view_, lc::kPort, kLoginPortChars);
    // The number is parsed again from the field text, so the stored number and text match.
    settings_.port = ParseLoginPort(settings_.portText);
    // The port field is the program's to fill; a Domain Manager on another port is typed
    // with its host, as "host:port".
    if (settings_.method == LoginMethod::Manual) SplitHostPort(&settings_);
    StoreLoginSettings(settings_);

    loginRunning_ = true;
    view_.enableControl(lc::kLogin, false);
    view_.enableControl(lc::kLogout, false);
    // Every input is disabled for the length of the login; onLoginFinished enables them again on
    // failure.
    for (int id :
         {lc::kAutoDiscovery, lc::kDanteDirector, lc::kManual, lc::kHost, lc::kUser, lc::kPassword})
        view_.enableControl(id, false);
    view_.showNote(kLoginWorkingText);
    view_.showWorking(true);
    if (services_.startLogin)
        services_.startLogin(settings_);
    else
        onLoginFinished(SdkError::NOTINITIALISED);
}

std::u16string LoginFailureText(SdkError status, DdmFailure failure) {
    // Without the procedure's finding the status says only a little: that the Dante side is
    // not there, or that the wait ran out.
    if (failure == DdmFailure::None &&
        (status == SdkError::NOTINITIALISED || status == SdkError::TIMEDOUT))
        failure = ClassifyDdmFailure(status, DdmStep::None, SdkError::SUCCESS);
    const std::string text = DdmFailureText(failure);
    // When the failure has no description, the generic failed text is shown.
    return text.empty() ? std::u16string(kLoginFailedText) : ToUtf16(text);
}

void LoginDialogLogic::onLoginFinished(SdkError status, DdmFailure failure) {
    // A finish report that arrives when no login is running is ignored.
    if (!loginRunning_) return;
    loginRunning_ = false;
    view_.showWorking(false);
    view_.showNote(u"");
    // A success ends the dialog as logged in even when a cancel was requested.
    if (status == SdkError::SUCCESS) {
        view_.endDialog(kLoginDialogLoggedIn);
        return;
    }
    // A cancel requested during the login ends the dialog as cancelled instead of showing the
    // failure.
    if (closeWhenDone_) {
        view_.endDialog(kLoginDialogCancelled);
        return;
    }
    for (int id : {lc::kAutoDiscovery, lc::kDanteDirector, lc::kManual, lc::kUser, lc::kPassword})
        view_.enableControl(id, true);
    view_.enableControl(lc::kHost, settings_.method == LoginMethod::Manual);
    view_.enableControl(lc::kLogout, services_.isConnected && services_.isConnected());
    prompts_.ask(
        Prompt{LoginFailureText(status, failure), u"Error", PromptIcon::Error, PromptButtons::Ok});
    updateLogin();
}

void LoginDialogLogic::onLogout() {
    if (loginRunning_) return;
    if (!services_.isConnected || !services_.isConnected()) return;
    view_.enableControl(lc::kLogout, false);
    if (services_.disconnect) services_.disconnect();
    // Logout is enabled again only if the connection is still there after disconnect.
    view_.enableControl(lc::kLogout, services_.isConnected());
    if (services_.postDomainsReset) services_.postDomainsReset();
    view_.endDialog(kLoginDialogLoggedOut);
}

bool LoginDialogLogic::onCancel() {
    // The return value says whether the dialog may close now; while a login runs it is false, and
    // onLoginFinished ends the dialog later.
    if (!loginRunning_) {
        stopDiscovery();
        return true;
    }
    // The procedure holds the Dante side; the dialog goes once it has let go.
    closeWhenDone_ = true;
    view_.showNote(kLoginCancellingText);
    view_.enableControl(lc::kCancel, false);
    if (services_.cancelLogin) services_.cancelLogin();
    return false;
}

void LoginDialogLogic::onClose() {
    stopDiscovery();
}

void LoginDialogLogic::onMessage(WindowMessage& message) {
    if (message.id != UM_DOMAIN_MANAGER_FOUND) return;
    // A find that arrives after a switch away from Auto Discovery, or during a login, is dropped.
    if (settings_.method != LoginMethod::AutoDiscovery || loginRunning_) return;
    // Host and port are read back from the stored settings rather than from the message.
    const LoginSettings found = LoadLoginSettings();
    settings_.host = found.host;
    settings_.port = found.port;
    // "%u" as it stands: a Domain Manager without a service record shows port 0, and a login
    // then lets the domain handler find the Domain Manager by DNS instead.
    settings_.portText = found.port == 0 ? u"0" : FormatLoginPort(found.port);
    view_.setFieldText(lc::kHost, settings_.host);
    view_.setFieldText(lc::kPort, settings_.portText);
    StoreLoginSettings(settings_);
    stopDiscovery();
    updateLogin();
}

void LoginDialogLogic::updateLogin() {
    bool ready = !loginRunning_;
    // Login needs all four fields to be non-empty and no login running.
    for (int id : {lc::kUser, lc::kPassword, lc::kHost, lc::kPort})
        ready = ready && !view_.fieldText(id).empty();
    view_.enableControl(lc::kLogin, ready);
}

void LoginDialogLogic::useDefaultPort() {
    settings_.port = kDefaultDdmLoginPort;
    settings_.portText = FormatLoginPort(kDefaultDdmLoginPort);
    view_.setFieldText(lc::kPort, settings_.portText);
}

void LoginDialogLogic::chooseDirector() {
    settings_.method = LoginMethod::DanteDirector;
    view_.enableControl(lc::kHost, false);
    settings_.host = services_.directorHost;
    view_.setFieldText(lc::kHost, settings_.host);
    useDefaultPort();
    // Without a host Login stays disabled; say what this method needs instead.
    view_.showNote(settings_.host.empty() ? kNoDirectorText : u"");
    StoreLoginSettings(settings_);
    updateLogin();
}

void LoginDialogLogic::stopDiscovery() {
    // The flag makes stopping a no-op when nothing runs, so every path may call this freely.
    if (!discoveryRunning_) return;
    discoveryRunning_ = false;
    if (services_.stopDiscovery) services_.stopDiscovery();
}

void LoginDialogLogic::startDiscovery() {
    if (!services_.startDiscovery) return;
    services_.startDiscovery();
    // The flag is set only when a discovery service exists, so stopDiscovery never calls a missing
    // stop service after a missing start.
    discoveryRunning_ = true;
}
