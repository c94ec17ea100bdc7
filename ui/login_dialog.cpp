/*
 * Provides the Qt widgets for LoginDialogLogic. Its controls carry the login_ctl ids as object
 * names, so the LoginDialogView overrides find them by number. makeServices gives the logic the
 * connection queries and disconnect, the post to the main window, the LoginWorker start and
 * cancel, and optional discovery. The constructor builds the controls, then registers a
 * QtMessageTarget so messages sent to handle_ reach logic_.onMessage, then calls initialise. The
 * destructor runs the same steps in reverse, and the worker goes last. Login results from the
 * worker thread are queued back to the dialog's thread before the logic sees them.
 */
#include "ui/login_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/ignore_result.h"
#include "domains/login/ddm_connect.h"
#include "domains/login/domain_list_post.h"
#include "messages/window_message_ids.h"
#include "ui/dialog_units.h"
#include "ui/make_control.h"
#include "ui/qt_message_target.h"
#include "ui/qt_text.h"

namespace lc = login_ctl;

// The macro's UTF-8 text when the build defines it; otherwise empty, which LoginDialogSetup treats
// as no director.
std::u16string BuildDirectorHost() {
#ifdef REFLASHER_DANTE_DIRECTOR_HOST
    return U(QString::fromUtf8(REFLASHER_DANTE_DIRECTOR_HOST));
#else
    return {};
#endif
}

// setup_ is declared before logic_, so makeServices can read it here. worker_ is built after
// logic_, but the service lambdas only reach it when called.
LoginDialog::LoginDialog(QWidget* parent, Prompts& prompts, LoginDialogSetup setup)
    : QDialog(parent),
      setup_(std::move(setup)),
      logic_(*this, prompts, makeServices()),
      worker_(std::make_unique<LoginWorker>()) {
    setObjectName(QString::number(lc::kDialog));
    setWindowTitle("DDM / Dante Director Login");
    buildControls();

    auto target = std::make_shared<QtMessageTarget>(
        this, [this](WindowMessage& message) { logic_.onMessage(message); });
    // handle_ must be set before initialise, since the startDiscovery service passes handle_ to
    // the discovery.
    handle_ = Windows().add(target);
    logic_.initialise();
}

LoginDialog::~LoginDialog() {
    // The logic closes first, while the message target is still registered and the widgets still
    // exist.
    logic_.onClose();
    Windows().remove(handle_);
    // The worker gives a running login up and waits for it before the widgets go.
    worker_.reset();
}

void LoginDialog::buildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Make<QLabel>(this, lc::kMethodLabel, "Connection Method"));
    auto* methods = new QVBoxLayout;
    // The method radios are indented 8 dialog units under their label.
    methods->setContentsMargins(DialogUnitsToPixels(font(), 8, 0).width(), 0, 0, 0);
    auto* autoDiscovery =
        Make<QRadioButton>(this, lc::kAutoDiscovery, "&Auto Discovery (Dante Domain Manager only)");
    Describe(autoDiscovery, "Auto Discovery", "Find the Dante Domain Manager on the network");
    auto* director = Make<QRadioButton>(this, lc::kDanteDirector, "Dante Di&rector");
    Describe(director, "Dante Director", "Log in to the Dante Director this build names");
    auto* manual = Make<QRadioButton>(this, lc::kManual, "&Manual");
    Describe(manual, "Manual", "Type the Domain Manager's address");
    for (QRadioButton* method : {autoDiscovery, director, manual}) methods->addWidget(method);
    layout->addLayout(methods);

    auto* grid = new QGridLayout;
    auto* host = Make<QLineEdit>(this, lc::kHost);
    auto* port = Make<QLineEdit>(this, lc::kPort);
    auto* user = Make<QLineEdit>(this, lc::kUser);
    auto* password = Make<QLineEdit>(this, lc::kPassword);
    password->setEchoMode(QLineEdit::Password);
    // The fields hold one character less than the settings keep.
    host->setMaxLength(static_cast<int>(kLoginHostChars - 1));
    // Same rule as the host field, applied to the port, user name and password.
    port->setMaxLength(static_cast<int>(kLoginPortChars - 1));
    user->setMaxLength(static_cast<int>(kLoginUserChars - 1));
    password->setMaxLength(static_cast<int>(kLoginPasswordChars - 1));
    port->setMaximumWidth(DialogUnitsToPixels(font(), 40, 0).width());
    auto* hostLabel = Make<QLabel>(this, lc::kHostLabel, "&DDM FQDN / IP address:");
    auto* portLabel = new QLabel("P&ort:", this);
    portLabel->setObjectName("portLabel");
    auto* userLabel = Make<QLabel>(this, lc::kUserLabel, "&User name:");
    auto* passwordLabel = Make<QLabel>(this, lc::kPasswordLabel, "Pass&word:");
    hostLabel->setBuddy(host);
    portLabel->setBuddy(port);
    userLabel->setBuddy(user);
    passwordLabel->setBuddy(password);
    Describe(host, "Domain Manager address", "The Domain Manager's host name or IP address");
    Describe(port, "Port", "The Domain Manager's HTTPS port");
    Describe(user, "User name", "Your user name on the Domain Manager");
    Describe(password, "Password", "Your password on the Domain Manager");
    grid->addWidget(hostLabel, 0, 0);
    grid->addWidget(host, 0, 1);
    grid->addWidget(portLabel, 1, 0);
    grid->addWidget(port, 1, 1, Qt::AlignLeft);
    grid->addWidget(userLabel, 2, 0);
    grid->addWidget(user, 2, 1);
    grid->addWidget(passwordLabel, 3, 0);
    grid->addWidget(password, 3, 1);
    grid->setColumnMinimumWidth(1, DialogUnitsToPixels(font(), 140, 0).width());
    layout->addLayout(grid);

    note_ = new QLabel(this);
    note_->setObjectName("note");
    note_->setWordWrap(true);
    Describe(note_, "Login note", "What the chosen method needs, or what the dialog is doing");
    note_->hide();
    layout->addWidget(note_);
    busy_ = new QProgressBar(this);
    busy_->setObjectName("busy");
    busy_->setRange(0, 0);  // moves without a known end
    busy_->setTextVisible(false);
    Describe(busy_, "Logging in", "Shown while the login runs");
    busy_->hide();
    layout->addWidget(busy_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* login = Make<QPushButton>(this, lc::kLogin, "&Login");
    auto* logout = Make<QPushButton>(this, lc::kLogout, "Lo&gout");
    auto* cancel = Make<QPushButton>(this, lc::kCancel, "&Cancel");
    Describe(login, "Login", "Log in with these settings");
    Describe(logout, "Logout", "Leave the Domain Manager");
    Describe(cancel, "Cancel", "Close the dialog without logging in");
    login->setDefault(true);
    // Both start disabled; only the logic enables them, through enableControl.
    login->setEnabled(false);
    logout->setEnabled(false);
    for (QPushButton* b : {login, logout, cancel}) buttons->addWidget(b);
    layout->addLayout(buttons);
    // A fixed-size layout follows its contents, so the window grows and shrinks as the note and
    // progress bar are shown or hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Each radio passes its own id, which the logic compares with the ids it knows.
    for (int id : {lc::kAutoDiscovery, lc::kDanteDirector, lc::kManual}) {
        auto* radio = findChild<QRadioButton*>(QString::number(id));
        connect(radio, &QRadioButton::clicked, this, [this, id] { logic_.onMethodChosen(id); });
    }
    for (QLineEdit* field : {host, port, user, password})
        connect(field, &QLineEdit::textChanged, this, [this] { logic_.onFieldEdited(); });
    connect(login, &QPushButton::clicked, this, [this] { logic_.onLogin(); });
    connect(logout, &QPushButton::clicked, this, [this] { logic_.onLogout(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

LoginServices LoginDialog::makeServices() {
    LoginServices services;
    // Counts as connected only when the query returns SUCCESS; any other code means not connected.
    services.isConnected = [] { return is_ddm_connected() == SdkError::SUCCESS; };
    services.disconnect = [] {
        IgnoreResult(disconnect_domain_manager(),
                     "a link that is down already has nothing to close");
    };
    // With no main window handle (0) nothing is posted.
    services.postDomainsReset = [this] {
        if (setup_.mainWindow) Windows().post(setup_.mainWindow, UM_DOMAINS_RESET);
    };
    services.startLogin = [this](const LoginSettings& settings) {
        // The completion runs on the worker's thread. Queuing it with `this` as context brings it
        // to the dialog's thread and drops it if the dialog has been destroyed.
        const bool started =
            worker_->start(settings, setup_.procedure, [this](SdkError status, DdmFailure failure) {
                // Back to the dialog's thread; dropped with the dialog if it is gone by then.
                QMetaObject::invokeMethod(
                    this, [this, status, failure] { logic_.onLoginFinished(status, failure); },
                    Qt::QueuedConnection);
            });
        // When the worker refuses to start, the logic is told at once, synchronously, with
        // ALREADY.
        if (!started) logic_.onLoginFinished(SdkError::ALREADY);
    };
    services.cancelLogin = [this] { worker_->cancel(); };
    // Without startDiscovery both discovery services stay empty; stopDiscovery is checked on its
    // own because it may be unset even when start is set.
    if (setup_.startDiscovery) {
        services.startDiscovery = [this] { setup_.startDiscovery(handle_); };
        services.stopDiscovery = [this] {
            if (setup_.stopDiscovery) setup_.stopDiscovery();
        };
    }
    services.directorHost = setup_.directorHost;
    return services;
}

void LoginDialog::reject() {
    // The logic decides whether cancelling ends the dialog; when onCancel returns false the dialog
    // stays open.
    if (logic_.onCancel()) endDialog(kLoginDialogCancelled);
}

void LoginDialog::closeEvent(QCloseEvent* event) {
    // While a login runs, the close box does not close the dialog; it asks the logic to cancel,
    // and the dialog stays up until the logic ends it.
    if (logic_.loginRunning()) {
        event->ignore();
        logic_.onCancel();
        return;
    }
    QDialog::closeEvent(event);
}

QLineEdit* LoginDialog::edit(int id) const {
    return findChild<QLineEdit*>(QString::number(id));
}

std::u16string LoginDialog::fieldText(int id) {
    QLineEdit* field = edit(id);
    // An id with no line edit yields an empty string rather than failing.
    return field ? U(field->text()) : std::u16string();
}

void LoginDialog::setFieldText(int id, std::u16string_view text) {
    if (QLineEdit* field = edit(id)) field->setText(Q(text));
}

void LoginDialog::enableControl(int id, bool enable) {
    if (auto* widget = findChild<QWidget*>(QString::number(id))) widget->setEnabled(enable);
}

void LoginDialog::checkMethod(int id) {
    if (auto* radio = findChild<QRadioButton*>(QString::number(id))) radio->setChecked(true);
}

void LoginDialog::showNote(std::u16string_view text) {
    note_->setText(Q(text));
    // Empty text hides the note, so it takes no room in the fixed-size layout.
    note_->setVisible(!text.empty());
}

void LoginDialog::showWorking(bool working) {
    busy_->setVisible(working);
}

void LoginDialog::endDialog(int result) {
    // The logic is told before done(), so it stops its work before a modal exec() returns the
    // result.
    logic_.onClose();
    done(result);
}
