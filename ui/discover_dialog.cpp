#include "ui/discover_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "common/network_text.h"
#include "discovery/units/unit_browser.h"
#include "messages/string_table.h"
#include "ui/dialog_units.h"
#include "ui/discover_unit_delegate.h"
#include "ui/make_control.h"
#include "ui/qt_message_target.h"
#include "ui/qt_text.h"
#include "ui/title_width.h"
#include "ui/widget_text.h"

namespace {

// The list's face at 8 points, as the dialog's own text is on the desktop the program was first
// made for; where the desktop's dialog font is larger, the list follows it rather than being
// the smallest text on screen.
QFont ListFont(const QFont& dialogFont, QFont::Weight weight) {
    QFont font(Q(UiText(ids::kFontFace)));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(std::max(8.0, dialogFont.pointSizeF()));
    font.setWeight(weight);
    return font;
}

}  // namespace

DiscoverDialog::DiscoverDialog(Prompts& prompts, DiscoverServices services,
                               const std::u16string& network, QWidget* parent)
    : QDialog(parent),
      logic_(*this, prompts, std::move(services)),
      normalFont_(ListFont(font(), QFont::Normal)),
      boldFont_(ListFont(font(), QFont::Bold)) {
    setObjectName(QString::number(dctl::kDialog));
    setWindowTitle("Discover");
    buildControls();

    auto target = std::make_shared<QtMessageTarget>(
        this, [this](WindowMessage& message) { logic_.onMessage(message); });
    handle_ = Windows().add(target);
    logic_.setWindow(handle_);
    logic_.open(network);
}

DiscoverDialog::~DiscoverDialog() {
    // The browser is waited for before anything it reports to goes; reports still on their
    // way are dropped (and freed) with the window's entry.
    logic_.close();
    Windows().remove(handle_);
    Windows().remove(queryHandle_);
}

void DiscoverDialog::buildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel("A list of active units discovered on the network is shown below.", this));
    auto* listLabel = new QLabel("Active &Units:", this);
    layout->addWidget(listLabel);

    list_ = Make<QListWidget>(this, dctl::kUnitList);
    auto* delegate = new DiscoverUnitDelegate(normalFont_, boldFont_, list_);
    list_->setItemDelegate(delegate);
    list_->setFont(normalFont_);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setUniformItemSizes(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    listLabel->setBuddy(list_);
    Describe(list_, "Active units", "The units of this model found on the network; choose one");
    // Room for eight entries, and as wide as the dialog's text.
    const int frame = 2 * list_->frameWidth();
    list_->setFixedHeight(8 * delegate->itemHeight() + frame);
    layout->addWidget(list_);

    // What the search is doing, and why it found nothing. Room for two lines from the start,
    // so that the dialog does not jump when the search ends; a longer reason makes it taller.
    auto* searchStatus = Make<QLabel>(this, dctl::kSearchStatus, "");
    searchStatus->setWordWrap(true);
    searchStatus->setTextFormat(Qt::PlainText);
    searchStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    searchStatus->setMinimumHeight(2 * searchStatus->fontMetrics().lineSpacing());
    searchStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(searchStatus);

    auto* versions = new QGridLayout;
    versions->setColumnStretch(1, 1);
    auto* bootLabel = Make<QLabel>(this, dctl::kBootloaderLabel, "Bootloader Version:");
    auto* appLabel = Make<QLabel>(this, dctl::kApplicationLabel, "Application Version:");
    bootLabel->setEnabled(false);
    appLabel->setEnabled(false);
    versions->addWidget(bootLabel, 0, 0);
    versions->addWidget(Make<QLabel>(this, dctl::kBootloaderVersion, ""), 0, 1);
    versions->addWidget(appLabel, 1, 0);
    versions->addWidget(Make<QLabel>(this, dctl::kApplicationVersion, ""), 1, 1);
    versions->setHorizontalSpacing(DialogUnitsToPixels(font(), 6, 0).width());
    layout->addLayout(versions);

    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton("&OK", QDialogButtonBox::AcceptRole);
    Describe(ok_, "OK", "Take the chosen unit's name into the main window");
    ok_->setObjectName(QString::number(dctl::kOk));
    ok_->setEnabled(false);
    ok_->setDefault(true);
    QPushButton* cancel = buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
    cancel->setObjectName(QString::number(dctl::kCancel));
    connect(ok_, &QPushButton::clicked, this, [this] { logic_.onAccept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { logic_.onCancel(); });
    layout->addWidget(buttons);

    connect(list_, &QListWidget::itemSelectionChanged, this,
            [this] { logic_.onSelectionChanged(); });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { logic_.onAccept(); });

    // The width of the dialog template, and never less than the title needs.
    const int width =
        std::max(DialogUnitsToPixels(font(), 186, 0).width(), TitleBarWidth(*this, windowTitle()));
    layout->addSpacerItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed));
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void DiscoverDialog::enableControl(int id, bool enable) {
    if (auto* widget = findChild<QWidget*>(QString::number(id))) widget->setEnabled(enable);
}

void DiscoverDialog::setControlText(int id, std::u16string_view text) {
    if (auto* widget = findChild<QWidget*>(QString::number(id))) SetWidgetText(widget, Q(text));
}

void DiscoverDialog::appendUnit(int index, const UnitRecord& record) {
    // Shown escaped; the logic keeps the name as it came, to address the unit by.
    const QString shown = Q(ShownNetworkText(record.name));
    auto* item = new QListWidgetItem(shown, list_);
    // A name wider than the list is cut short with an ellipsis; its tooltip holds all of it.
    item->setToolTip(shown);
    item->setData(Qt::UserRole, index);
}

int DiscoverDialog::selectedUnit() {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    return selected.isEmpty() ? -1 : selected.front()->data(Qt::UserRole).toInt();
}

void DiscoverDialog::endDialog(int result) {
    done(result);
}

WindowHandle DiscoverDialog::newQueryWindow() {
    Windows().remove(queryHandle_);
    queryHandle_ = Windows().add(std::make_shared<QtMessageTarget>(
        this, [this](WindowMessage& message) { logic_.onMessage(message); }));
    return queryHandle_;
}

void DiscoverDialog::accept() {
    logic_.onAccept();
}

void DiscoverDialog::reject() {
    logic_.onCancel();
}

void DiscoverDialog::done(int result) {
    // The browse ends with the dialog, before the main window goes on (its own query needs
    // the Dante lock the browse holds).
    logic_.close();
    QDialog::done(result);
}

DiscoverServices ProgramDiscoverServices(
    UnitOperations& operations,
    std::function<std::unique_ptr<Transport>(std::u16string_view)> makeTransport,
    std::function<void(std::u16string_view)> chooseDevice) {
    DiscoverServices services;
    services.startBrowser = [](WindowHandle window, const std::u16string& network) {
        return start_ip_discover(window, network);
    };
    services.stopBrowser = [] { stop_ip_discover(); };
    services.makeTransport = std::move(makeTransport);
    services.postRequest = [&operations](std::unique_ptr<UnitRequest> request) {
        operations.postRequest(std::move(request));
    };
    services.chooseDevice = std::move(chooseDevice);
    return services;
}
