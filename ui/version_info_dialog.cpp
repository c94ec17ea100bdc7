/*
 * Builds the Version Information dialog and opens release notes from it. The constructor creates a
 * hidden label/value pair for every entry of kVersionPositions, named by their control ids, then
 * fills and shows the pairs VersionRows returns, looking each one up by name. A label whose row
 * has notes carries their name in its "notes" property and link styling, and a click passes
 * through openNotes to the injected runner.
 */
#include "ui/version_info_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/version_rows.h"
#include "package/build_package.h"
#include "package/resources.h"
#include "ui/notes_dialog.h"
#include "ui/qt_text.h"
#include "ui/title_width.h"
#include "ui/widget_text.h"

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // A press that is dragged out of the label before release is no click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

VersionInfoDialog::VersionInfoDialog(QWidget* parent, DialogRunner runner)
    : QDialog(parent), runner_(std::move(runner)) {
    setObjectName("158");
    setWindowTitle("Version Information");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    layout->addLayout(grid);

    QFont linkFont = font();
    linkFont.setUnderline(true);
    QFont valueFont = font();
    valueFont.setBold(true);

    // Twelve hidden statics with their templates; the rows fill them from the top.
    int line = 0;
    // The object names are what later lets findChild reach a row's controls.
    for (const VersionPosition& position : kVersionPositions) {
        auto* label = new ClickableLabel("%s:", this);
        label->setObjectName(QString::number(position.label));
        auto* value = new ClickableLabel("%s", this);
        value->setObjectName(QString::number(position.value));
        label->hide();
        value->hide();
        grid->addWidget(label, line, 0);
        grid->addWidget(value, line, 1);
        ++line;
        // Values are connected too; openNotes ignores any control without notes.
        for (ClickableLabel* control : {label, value})
            connect(control, &ClickableLabel::clicked, this,
                    [this, control] { openNotes(control); });
    }

    // The predicate tells VersionRows whether a notes resource of that name exists.
    auto rows = VersionRows(UnitProperties,
                            [](std::string_view name) { return HasResource(name, "NOTES"); });
    for (const VersionRow& row : rows) {
        auto* label = findChild<QLabel*>(QString::number(row.labelControl));
        auto* value = findChild<QLabel*>(QString::number(row.valueControl));
        SetWidgetText(label, Q(row.label));
        SetWidgetText(value, Q(row.value));
        value->setFont(valueFont);
        if (!row.notes.empty()) {
            label->setProperty("notes", QString::fromStdString(row.notes));
            label->setFont(linkFont);
            label->setCursor(Qt::PointingHandCursor);
            QPalette palette = label->palette();
            // A label draws in WindowText, so the link colour goes there.
            palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
            label->setPalette(palette);
        }
        label->show();
        value->show();
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Ok)->setText("&OK");
    // OK ends the dialog with 1, as reject ends it with 2.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(1); });
    layout->addWidget(buttons);
    // Wide enough for the whole title: the rows alone would make a window whose title the
    // window manager cuts to "Version…mation".
    layout->addSpacerItem(new QSpacerItem(TitleBarWidth(*this, windowTitle()), 0,
                                          QSizePolicy::Minimum, QSizePolicy::Fixed));
    // The dialog takes exactly the layout's size, including the title spacer, and cannot be
    // resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void VersionInfoDialog::openNotes(const QLabel* control) {
    QString notes = control->property("notes").toString();
    if (notes.isEmpty()) return;  // values and plain labels are no links
    NotesDialog dialog(notes.toStdString(), this);
    // The runner is reached only when the notes were found.
    if (dialog.found()) runner_(dialog);
}
