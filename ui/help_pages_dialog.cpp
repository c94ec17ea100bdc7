/*
 * Shows the pages of a HelpPages one at a time. The constructor builds a text label and
 * Previous/Next buttons and wires them to pages_. showPage copies the current page's text, title,
 * Previous visibility and next-button label into those widgets. Stepping past the last page, the
 * close box and Escape all end the dialog with result 1.
 */
#include "ui/help_pages_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "messages/string_table.h"
#include "ui/dialog_units.h"
#include "ui/qt_text.h"

HelpPagesDialog::HelpPagesDialog(const PropertiesContainer& container, std::u16string baseKey,
                                 QWidget* parent)
    : QDialog(parent), pages_(container, std::move(baseKey)) {
    setObjectName("147");
    auto* layout = new QVBoxLayout(this);

    text_ = new QLabel(this);
    text_->setObjectName("1019");
    QFont font(Q(UiText(ids::kFontFace)), 10);
    font.setStyleHint(QFont::SansSerif);
    text_->setFont(font);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setTextFormat(Qt::PlainText);
    // At least 240 by 110 dialog units of the page font, so short pages do not shrink the window.
    text_->setMinimumSize(DialogUnitsToPixels(font, 240, 110));
    layout->addWidget(text_, 1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    previous_ = new QPushButton("<< &Previous", this);
    previous_->setObjectName("1017");
    next_ = new QPushButton(this);
    next_->setObjectName("1018");
    // Default, so Enter steps forward.
    next_->setDefault(true);
    row->addWidget(previous_);
    row->addWidget(next_);
    layout->addLayout(row);

    connect(previous_, &QPushButton::clicked, this, [this] {
        // The view is redrawn only when previous() reports a move.
        if (pages_.previous()) showPage();
    });
    connect(next_, &QPushButton::clicked, this, [this] {
        // next() returning false means there was no page to go on to, so the button acts as
        // Finish.
        if (pages_.next())
            showPage();
        else
            done(1);
    });
    // The first page is filled in before the dialog is shown.
    showPage();
}

void HelpPagesDialog::showPage() {
    text_->setText(Q(pages_.text()));
    setWindowTitle(Q(pages_.title()));
    previous_->setVisible(pages_.showPrevious());
    // Alt and the label's first letter: N for Next, F for Finish.
    next_->setText("&" + Q(pages_.nextLabel()));
}

void HelpPagesDialog::closeEvent(QCloseEvent* event) {
    event->accept();
    // Result 1, the same as Finish, rather than QDialog's rejected result.
    done(1);
}
