#include "ui/notes_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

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
    resize(OpeningSize(*text));
}

QSize NotesDialog::OpeningSize(const QPlainTextEdit& text) const {
    // Wide enough for the longest line, so the notes read without scrolling sideways, but
    // never wider than the screen.
    const QFontMetrics metrics(text.font());
    int widest = 0;
    for (const QString& line : text.toPlainText().split('\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int margins = layout()->contentsMargins().left() + layout()->contentsMargins().right();
    const int chrome = 2 * text.frameWidth() +
                       2 * static_cast<int>(text.document()->documentMargin()) +
                       text.verticalScrollBar()->sizeHint().width() + metrics.averageCharWidth();
    QSize size = DialogUnitsToPixels(text.font(), 300, 200);
    size.setWidth(std::max(size.width(), widest + chrome + margins));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    return size;
}

int NotesDialog::exec() {
    if (!found_) {
        setResult(2);
        return 2;
    }
    return QDialog::exec();
}
