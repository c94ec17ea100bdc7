#include "ui/notes_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/text_conversion.h"
#include "package/resources.h"
#include "ui/dialog_units.h"
#include "ui/qt_text.h"

NotesDialog::NotesDialog(const std::string& resourceName, QWidget* parent) : QDialog(parent) {
    setObjectName("159");
    setWindowTitle("Notes");
    auto* layout = new QVBoxLayout(this);
    auto* text = new QPlainTextEdit(this);
    text->setObjectName("1021");
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->hide();
    layout->addWidget(text, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(1); });
    layout->addWidget(buttons);

    const EmbeddedResource* resource = FindResource(resourceName, "NOTES");
    if (resource == nullptr) return;
    found_ = true;
    QFont fixed("Courier New", 8);
    fixed.setStyleHint(QFont::Monospace);
    fixed.setFixedPitch(true);
    text->setFont(fixed);
    std::u16string notes =
        ToUtf16(std::string_view(reinterpret_cast<const char*>(resource->data), resource->size));
    text->setPlainText(Q(notes));
    // An editable box's colours, not the greyed ones of a read-only box.
    QPalette palette = text->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Active, QPalette::Base));
    text->setPalette(palette);
    text->show();
    resize(DialogUnitsToPixels(fixed, 300, 200));
}

int NotesDialog::exec() {
    if (!found_) {
        setResult(2);
        return 2;
    }
    return QDialog::exec();
}
