/*
 * Builds the About dialog as one fixed-size column: a bold title, the embedded splash picture in a
 * sunken frame, three centred text lines and an OK button. OK ends the dialog with 1, matching its
 * object name, and the header's reject ends it with 2. The dialog and some controls carry numeric
 * object names so that they can be found by id.
 */
#include "ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "messages/string_table.h"
#include "ui/pictures.h"
#include "ui/qt_text.h"

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("103");
    setWindowTitle("About Firmware Updater");

    auto* layout = new QVBoxLayout(this);

    // The title in a bold 14-point face, centred over the picture.
    auto* title = new QLabel("Vorna Firmware Updater", this);
    title->setObjectName("1016");
    // The face comes from the string table; the sans-serif hint picks a similar face where that
    // one is not installed.
    QFont titleFont(Q(UiText(ids::kFontFace)), 14, QFont::Bold);
    titleFont.setStyleHint(QFont::SansSerif);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);

    auto* picture = new QLabel(this);
    picture->setObjectName("picture");
    picture->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Without the picture the framed label stays empty. Otherwise the picture is scaled to 320
    // pixels wide, keeping its aspect ratio.
    QPixmap splash = EmbeddedPixmap("SPLASH", "BITMAP");
    if (!splash.isNull()) picture->setPixmap(splash.scaledToWidth(320, Qt::SmoothTransformation));
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture, 0, Qt::AlignHCenter);

    for (const char* line :
         {"Version 2.0", "Support: support@vorna-electronics.example, +44 20 7946 0314",
          "Copyright Vorna Electronics Ltd. All rights reserved."}) {
        auto* text = new QLabel(line, this);
        text->setAlignment(Qt::AlignHCenter);
        layout->addWidget(text);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Ok)->setText("&OK");
    // done(1) rather than accept(), so the result is OK's id.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(1); });
    layout->addWidget(buttons);
    // The dialog is held at its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
