#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "app/control_ids.h"
#include "common/text_conversion.h"
#include "domains/login/ddm_connect.h"
#include "domains/login/login_settings.h"
#include "fronts/version_guard.h"
#include "history/history_file.h"
#include "package/build_package.h"
#include "ui/about_dialog.h"
#include "ui/dialog_units.h"
#include "ui/discover_dialog.h"
#include "ui/elided_label.h"
#include "ui/focus_wheel_combo.h"
#include "ui/help_pages_dialog.h"
#include "ui/history_dialog.h"
#include "ui/make_control.h"
#include "ui/pictures.h"
#include "ui/qt_message_target.h"
#include "ui/qt_text.h"
#include "ui/site_window.h"
#include "ui/version_info_dialog.h"
#include "ui/widget_text.h"

namespace {

// `text` with line breaks between words wherever the next word would pass `width`; a word
// wider than that stands on a line of its own.
QString WrappedLines(const QString& text, const QFontMetrics& metrics, int width) {
    QString lines;
    QString line;
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + ' ' + word;
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
            lines += line + '\n';
            line = word;
        } else {
            line = longer;
        }
    }
    return lines + line;
}

}  // namespace

MainWindow::MainWindow(Prompts& prompts, UnitOperations& operations, MainWindowHooks hooks,
                       OptionFlags flags, DialogRunner runner, QWidget* parent)
    : QMainWindow(parent),
      logic_(*this, prompts, operations, withDiscover(std::move(hooks), prompts, operations),
             flags),
      runner_(std::move(runner)),
      records_(
          [] {
              return std::chrono::duration<double>(
                         std::chrono::steady_clock::now().time_since_epoch())
                  .count();
          },
          ReleaseVersionText(UnitProperties), QSysInfo::machineHostName().toStdString()) {
    setObjectName("131");
    setWindowTitle("%s Firmware Updater");
    // A window of fixed size that can be minimised but neither resized nor maximised.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(EmbeddedIcon("APPLICATION"));
    buildControls();
    buildMenus();

    auto target = std::make_shared<QtMessageTarget>(this, [this](WindowMessage& message) {
        // Seen first: the logic may hold the message in a modal box for a while.
        if (watch_) watch_->onReport(message);
        records_.report(message, isActiveWindow());
        logic_.onMessage(message);
    });
    handle_ = Windows().add(target);
    logic_.setWindow(handle_);

    FillField(this, UnitProperties.GetValue(u"model"));
    logic_.initialise(UnitProperties.GetValue(u"model"), UnitProperties.GetValue(u"build-version"));
    deviceName_->setFocus();

    // The template's width; the height is what the controls need, with nothing left over.
    centralWidget()->setMinimumWidth(DialogUnitsToPixels(font(), 215, 0).width());
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

MainWindow::~MainWindow() {
    watch_.reset();
    records_.close();
    Windows().remove(handle_);
    if (busyCursor_) QApplication::restoreOverrideCursor();
}

MainWindowHooks MainWindow::withDiscover(MainWindowHooks hooks, Prompts& prompts,
                                         UnitOperations& operations) {
    if (hooks.runDiscover) return hooks;
    hooks.runDiscover = [this, &prompts, &operations, make = hooks.makeTransport] {
        const QString network = network_->currentIndex() >= 0 ? network_->currentText() : "";
        DiscoverDialog dialog(prompts,
                              ProgramDiscoverServices(operations, make,
                                                      [this](std::u16string_view name) {
                                                          setControlText(ctl::kDeviceName, name);
                                                      }),
                              U(network), this);
        runner_(dialog);
    };
    return hooks;
}

void MainWindow::buildControls() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);

    // Update Information
    auto* info = new QGroupBox("Update Information", central);
    auto* infoGrid = new QGridLayout(info);
    infoGrid->addWidget(Make<QLabel>(info, ctl::kProductName, "Product Name:\t\t%s"), 0, 0);
    infoGrid->addWidget(Make<QLabel>(info, ctl::kBuildVersion, "Build Version:\t\t%s"), 1, 0);
    auto* more = Make<QPushButton>(info, ctl::kMore, "&More...");
    Describe(more, "More release information", "The versions of every part this release holds");
    infoGrid->addWidget(more, 1, 1, Qt::AlignRight);
    infoGrid->setColumnStretch(0, 1);
    // The release and the connection side by side: two rows each, and the window stays low
    // enough for a 1920x1080 screen at scale 2 (540 logical pixels).
    auto* top = new QHBoxLayout;
    top->addWidget(info);
    layout->addLayout(top);

    // Connection
    auto* connection = new QGroupBox("Connection", central);
    auto* connectionGrid = new QGridLayout(connection);
    auto* networkLabel = Make<QLabel>(connection, ctl::kNetworkLabel, "&Network:");
    connectionGrid->addWidget(networkLabel, 0, 0);
    network_ = Make<FocusWheelComboBox>(connection, ctl::kNetwork);
    network_->setEnabled(false);
    networkLabel->setBuddy(network_);
    Describe(network_, "Network", "The network interface the Dante side of this computer uses");
    connectionGrid->addWidget(network_, 0, 1, 1, 2);
    auto* domainLabel = Make<QLabel>(connection, ctl::kDomainLabel, "Dante D&omain:");
    connectionGrid->addWidget(domainLabel, 1, 0);
    domain_ = Make<FocusWheelComboBox>(connection, ctl::kDomain);
    domain_->setEnabled(false);
    domainLabel->setBuddy(domain_);
    Describe(domain_, "Dante Domain", "The Dante domain the units are reached in");
    connectionGrid->addWidget(domain_, 1, 1);
    auto* login = Make<QPushButton>(connection, ctl::kLogin, "Lo&gin...");
    Describe(login, "Domain Manager login", "Log in to a Dante Domain Manager, or log out");
    connectionGrid->addWidget(login, 1, 2);
    connectionGrid->setColumnStretch(1, 1);
    top->addWidget(connection, 1);

    // Device
    auto* device = new QGroupBox("Device", central);
    auto* deviceGrid = new QGridLayout(device);
    auto* deviceLabel = Make<QLabel>(device, ctl::kDeviceLabel, "D&evice Name:");
    deviceGrid->addWidget(deviceLabel, 0, 0);
    deviceName_ = Make<QLineEdit>(device, ctl::kDeviceName);
    deviceName_->setMaxLength(255);
    deviceLabel->setBuddy(deviceName_);
    Describe(deviceName_, "Device Name", "The Dante device name of the unit to update");
    deviceGrid->addWidget(deviceName_, 0, 1);
    deviceGrid->addWidget(Make<QLabel>(device, ctl::kAppVersionLabel, "Application Version:"), 1,
                          0);
    auto* version = Make<QLabel>(device, ctl::kAppVersion, "");
    // What a query found; a unit of another model adds a line that says so.
    version->setWordWrap(true);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Describe(version, "Application Version", "The application version the unit reports");
    deviceGrid->addWidget(version, 1, 1);
    auto* buttons = new QHBoxLayout;
    auto* discover = Make<QPushButton>(device, ctl::kDiscover, "&Discover...");
    Describe(discover, "Discover", "Find the units on the network and choose one");
    buttons->addWidget(discover);
    auto* site = new QPushButton("&Site...", device);
    site->setObjectName("siteButton");
    Describe(site, "Site", "Find every unit on the network and update many at once");
    connect(site, &QPushButton::clicked, this, &MainWindow::openSite);
    buttons->addWidget(site);
    buttons->addStretch(1);
    auto* enter = Make<QPushButton>(device, ctl::kEnterBootload, "En&ter Bootload");
    enter->setEnabled(false);
    Describe(enter, "Enter Bootload", "Restart the unit into its bootloader");
    auto* exit = Make<QPushButton>(device, ctl::kExitBootload, "E&xit Bootload");
    exit->setEnabled(false);
    Describe(exit, "Exit Bootload", "Send the unit from its bootloader back to its application");
    buttons->addWidget(enter);
    buttons->addWidget(exit);
    deviceGrid->addLayout(buttons, 2, 0, 1, 2);
    deviceGrid->setColumnStretch(1, 1);
    layout->addWidget(device);

    // Progress: the step, and under it the unit with its figures.
    auto* step = Make<QLabel>(central, ctl::kProgressText, "Progress: %s");
    Describe(step, "Progress step", "The step the running operation is at");
    layout->addWidget(step);
    // A long unit name never widens the window: the line is cut with an ellipsis, its tooltip
    // holds it all.
    auto* detail = Make<ElidedLabel>(central, ctl::kProgressDetail);
    Describe(detail, "Progress figures",
             "The unit, the records sent of all, the rate and the time left");
    layout->addWidget(detail);
    progress_ = Make<QProgressBar>(central, ctl::kProgressBar);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    Describe(progress_, "Progress", "How far the running operation has come");
    layout->addWidget(progress_);

    // Update: the options and the button.
    auto* bottom = new QHBoxLayout;
    auto* options = Make<QGroupBox>(central, ctl::kUpdateGroup, "Update");
    auto* optionsLayout = new QVBoxLayout(options);
    auto* defaults = Make<QCheckBox>(options, ctl::kFactoryDefaults, "Fa&ctory Defaults");
    Describe(defaults, "Factory Defaults",
             "Also reset every setting of the unit to its factory value (this run only)");
    optionsLayout->addWidget(defaults);
    auto* firmware = Make<QCheckBox>(options, ctl::kUpdateFirmware, "Update Fi&rmware");
    Describe(firmware, "Update Firmware", "Write this release's firmware to the unit");
    optionsLayout->addWidget(firmware);
    bottom->addWidget(options, 1);
    auto* update = Make<QPushButton>(central, ctl::kUpdate, "&Update");
    update->setDefault(true);
    update->setEnabled(false);
    Describe(update, "Update", "Update the unit as the boxes say");
    bottom->addWidget(update, 0, Qt::AlignBottom);
    layout->addLayout(bottom);

    // The status line: what keeps the window from working (a local service that does not
    // answer), or that the window closes after the running operation. Its texts never widen
    // the window.
    QStatusBar* status = statusBar();
    status->setSizeGripEnabled(false);
    statusLine_ = new QLabel(status);
    statusLine_->setObjectName("statusLine");
    // A long message wraps onto more lines (the window grows for them) rather than widening
    // the window or being cut.
    statusLine_->setTextFormat(Qt::PlainText);
    statusLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Describe(statusLine_, "Status", "What keeps the updater from working, when anything does");
    status->addWidget(statusLine_, 1);
    closingNotice_ = new QLabel("The updater closes when the running operation ends.", status);
    closingNotice_->setObjectName("closingNotice");
    closingNotice_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Describe(closingNotice_, "Closing", "The updater closes once the running operation ends");
    QFont bold = closingNotice_->font();
    bold.setBold(true);
    closingNotice_->setFont(bold);
    closingNotice_->hide();
    status->addWidget(closingNotice_, 1);

    // Commands of the buttons.
    for (int id : {ctl::kMore, ctl::kLogin, ctl::kDiscover, ctl::kEnterBootload, ctl::kExitBootload,
                   ctl::kUpdate}) {
        auto* button = findChild<QPushButton*>(QString::number(id));
        connect(button, &QPushButton::clicked, this, [this, id] { runCommand(id, id); });
    }
    for (int id : {ctl::kFactoryDefaults, ctl::kUpdateFirmware}) {
        auto* box = findChild<QCheckBox*>(QString::number(id));
        connect(box, &QCheckBox::toggled, this, [this, id] { logic_.onOptionToggled(id); });
    }
    connect(deviceName_, &QLineEdit::textChanged, this, [this](const QString& name) {
        // A name longer than the field is shown whole in its tooltip.
        deviceName_->setToolTip(name);
        logic_.onDeviceNameChanged();
    });
    connect(network_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (fillingNetworks_ || index < 0) return;
        networks_.setSelection(index);
        logic_.onNetworkChosen(U(network_->itemText(index)));
    });
    connect(domain_, &QComboBox::activated, this,
            [this](int index) { logic_.onDomainChosen(domain_->itemData(index).toUInt()); });
}

void MainWindow::runCommand(int pressed, int id) {
    const QWidget* shown = control(ctl::kAppVersion);
    records_.pressed({pressed, deviceName_->text().toStdString(),
                      shown ? WidgetText(shown).toStdString() : std::string(),
                      isChecked(ctl::kUpdateFirmware), isChecked(ctl::kFactoryDefaults),
                      domain_->currentText().toStdString()});
    logic_.onCommand(id);
    if (logic_.refusedBusy())
        records_.refusedBusy();
    else
        // Answered (a confirmation included); a running operation keeps the cursor busy.
        records_.confirmed(busyCursor_);
}

void MainWindow::buildMenus() {
    auto add = [this](QMenu* menu, int id, const char* text) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::number(id));
        connect(action, &QAction::triggered, this, [this, id] { logic_.onCommand(id); });
        return action;
    };
    QMenu* file = menuBar()->addMenu("&File");
    file->setObjectName("menuFile");
    // File > Update is the Update button's command, and recorded as it is.
    QAction* menuUpdate = file->addAction("&Update");
    menuUpdate->setObjectName(QString::number(ctl::kMenuUpdate));
    connect(menuUpdate, &QAction::triggered, this,
            [this] { runCommand(ctl::kUpdate, ctl::kMenuUpdate); });
    // This computer's history: the window's own look, no decision of the logic's.
    QAction* history = file->addAction("&History...");
    history->setObjectName("menuHistory");
    connect(history, &QAction::triggered, this, [this] {
        HistoryDialog dialog(HistoryPath(), this);
        runner_(dialog);
    });
    QAction* siteAction = file->addAction("&Site...");
    siteAction->setObjectName("menuSite");
    connect(siteAction, &QAction::triggered, this, &MainWindow::openSite);
    file->addSeparator();
    add(file, ctl::kExit, "E&xit");
    QMenu* help = menuBar()->addMenu("&Help");
    help->setObjectName("menuHelp");
    add(help, ctl::kMenuUnitPreparations, "Unit &Preparations");
    add(help, ctl::kMenuUpdateInstructions, "Update &Instructions");
    help->addSeparator();
    add(help, ctl::kAbout, "&About ...");

    // F1 opens the update instructions, while the Help menu offers them.
    QAction* instructions = findChild<QAction*>(QString::number(ctl::kMenuUpdateInstructions));
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, [instructions] {
        if (instructions->isEnabled()) instructions->trigger();
    });

    // Alt + "?" and Alt + "/" open About as the Help menu does, and like it only while the
    // About item is enabled (not while an operation runs).
    QAction* about = findChild<QAction*>(QString::number(ctl::kAbout));
    for (QKeySequence keys : {QKeySequence(Qt::ALT | Qt::Key_Question),
                              QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Question),
                              QKeySequence(Qt::ALT | Qt::Key_Slash)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [about] {
            if (about->isEnabled()) about->trigger();
        });
    }
}

QWidget* MainWindow::control(int id) const {
    return findChild<QWidget*>(QString::number(id));
}

void MainWindow::enableControl(int id, bool enable) {
    if (QWidget* widget = control(id)) widget->setEnabled(enable);
}

void MainWindow::enableMenuItem(int id, bool enable) {
    if (auto* action = findChild<QAction*>(QString::number(id))) action->setEnabled(enable);
}

int MainWindow::itemCount(int id) {
    auto* combo = qobject_cast<QComboBox*>(control(id));
    return combo ? combo->count() : 0;
}

std::u16string MainWindow::controlText(int id) {
    QWidget* widget = control(id);
    if (auto* elided = qobject_cast<ElidedLabel*>(widget)) return U(elided->wholeText());
    return widget ? U(WidgetText(widget)) : std::u16string();
}

void MainWindow::setControlText(int id, std::u16string_view text) {
    QWidget* widget = control(id);
    if (!widget) return;
    if (auto* elided = qobject_cast<ElidedLabel*>(widget)) {
        elided->setWholeText(Q(text));
        return;
    }
    SetWidgetText(widget, Q(text));
    // Shown cut where it does not fit: the whole text is always in the tooltip.
    if (id == ctl::kAppVersion) widget->setToolTip(Q(text));
}

bool MainWindow::isChecked(int id) {
    auto* box = qobject_cast<QCheckBox*>(control(id));
    return box && box->isChecked();
}

void MainWindow::setChecked(int id, bool checked) {
    if (auto* box = qobject_cast<QCheckBox*>(control(id))) {
        QSignalBlocker quiet(box);
        box->setChecked(checked);
    }
}

void MainWindow::setProgressRange(std::int32_t low, std::int32_t high) {
    progress_->setRange(low, high);
}

std::int32_t MainWindow::progressPosition() {
    return progress_->value();
}

void MainWindow::setProgressPosition(std::int32_t position) {
    progress_->setValue(position);
}

void MainWindow::setBusyCursor(bool busy) {
    if (busy == busyCursor_) return;
    busyCursor_ = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void MainWindow::clearDomains() {
    domain_->clear();
}

int MainWindow::addDomain(std::u16string_view name, unsigned number) {
    domain_->addItem(Q(name), number);
    return domain_->count() - 1;
}

void MainWindow::selectDomainEntry(int index) {
    domain_->setCurrentIndex(index);
}

void MainWindow::showNetworks(const std::vector<std::u16string>& texts, int selected,
                              bool enabled) {
    fillingNetworks_ = true;
    network_->clear();
    for (const std::u16string& text : texts) network_->addItem(Q(text));
    network_->setCurrentIndex(selected);
    fillingNetworks_ = false;
    // While an operation has the connection controls off, they stay off.
    network_->setEnabled(enabled && control(ctl::kLogin)->isEnabled());
}

void MainWindow::watchServices(ServiceWatch::Probe probe) {
    watch_ = std::make_unique<ServiceWatch>(std::move(probe), [this] {
        QMetaObject::invokeMethod(
            this, [this] { showServiceStatus(); }, Qt::QueuedConnection);
    });
    watch_->look();
}

void MainWindow::setManagerAnswers(bool answers) {
    if (watch_) watch_->setManagerAnswers(answers);
}

void MainWindow::showServiceStatus() {
    // The line spans the window; before the status bar has laid it out, its width is not yet
    // the one it gets. A label's own word wrap would size the window for a narrow, tall block,
    // so the lines are broken here.
    const int width = std::max(statusLine_->width(), centralWidget()->minimumWidth() - 16);
    const QString text = watch_ ? Q(watch_->text()) : QString();
    statusLine_->setText(WrappedLines(text, statusLine_->fontMetrics(), width));
}

void MainWindow::applyNetworkUpdate(const NetworkListUpdate& update) {
    const bool changed = networks_.apply(update);
    if (update.kind != NetworkListUpdate::Kind::Select)
        setManagerAnswers(networks_.managerAnswers());
    if (!changed) return;
    showNetworks(networks_.texts(), networks_.selection(), networks_.enabled());
}

void MainWindow::showAbout() {
    AboutDialog dialog(this);
    runner_(dialog);
}

void MainWindow::showHelpPages(const PropertiesContainer& container, std::u16string baseKey) {
    HelpPagesDialog dialog(container, std::move(baseKey), this);
    runner_(dialog);
}

void MainWindow::showVersionInformation() {
    VersionInfoDialog dialog(this, runner_);
    runner_(dialog);
}

void MainWindow::showClosingNotice() {
    statusLine_->hide();
    closingNotice_->show();
}

void MainWindow::destroySoon() {
    QMetaObject::invokeMethod(
        this, [this] { destroyWindow(); }, Qt::QueuedConnection);
}

void MainWindow::runLater(std::uint32_t ms, std::function<void()> task) {
    // The window is the timer's context: a window gone meanwhile runs nothing.
    QTimer::singleShot(static_cast<int>(ms), this, [this, task = std::move(task)] {
        if (!destroyed_) task();
    });
}

void MainWindow::destroyWindow() {
    if (destroyed_) return;
    destroying_ = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (destroyed_) return;
    if (!destroying_ && !logic_.onClose()) {
        event->ignore();
        return;
    }
    destroyed_ = true;
    event->accept();
    records_.close();
    logic_.onDestroy();
    // Reports that still arrive have no window to go to.
    Windows().remove(handle_);
    setBusyCursor(false);
    emit windowDestroyed();
}

void MainWindow::openSite() {
    SiteOptions options;
    // The command line this program came with: installed beside it, or in the build tree's
    // cli/ beside its ui/; else the one on the PATH.
    const QString dir = QApplication::applicationDirPath();
    options.cli = "reflasher-cli";
    for (const QString& path : {dir + "/reflasher-cli", dir + "/../cli/reflasher-cli"})
        if (QFileInfo(path).isExecutable()) {
            options.cli = QFileInfo(path).absoluteFilePath().toStdString();
            break;
        }
    const QString network = network_->currentIndex() >= 0 ? network_->currentText() : "";
    if (network != Q(kNoneNetwork)) options.network = network.toStdString();
    options.factoryDefaults = isChecked(ctl::kFactoryDefaults);
    // In a managed domain the site is the domain's units, reached as this window reaches them;
    // the children log in with what the login dialog was given (the password through their
    // environment).
    if (is_ddm_connected() == SdkError::SUCCESS && domain_->currentIndex() >= 0 &&
        domain_->currentData().toUInt() != kUnmanagedDomain) {
        const LoginSettings login = LoadLoginSettings();
        options.ddm =
            SiteDdmText(login.method == LoginMethod::AutoDiscovery, ToUtf8(login.host), login.port);
        options.user = ToUtf8(login.userName);
        options.ddmPassword = ToUtf8(login.password);
        options.domain = domain_->currentText().toStdString();
    }
    SiteWindow dialog(std::move(options), this);
    runner_(dialog);
}
