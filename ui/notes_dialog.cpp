#include "ui/notes_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontInfo>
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

namespace {

// The notes line up in columns, so the face must be fixed-pitch. A face asked for by name is
// not enough: where fontconfig maps it to a substitute, the substitute may be proportional.
// The desktop's own fixed font comes first; where even that resolves to a proportional face,
// the first installed face that says it is fixed-pitch.
QFont FixedPitchFont(qreal points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(points);
    if (QFontInfo(font).fixedPitch()) return font;
    for (const QString& family : QFontDatabase::families()) {
        if (!QFontDatabase::isFixedPitch(family)) continue;
        QFont candidate(family);
        candidate.setPointSizeF(points);
        if (QFontInfo(candidate).fixedPitch()) return candidate;
    }
    return font;
}

}  // namespace

NotesDialog::NotesDialog(const std::string& resourceName, QWidget* parent) : QDialog(parent) {
    setObjectName("159");
    setWindowTitle("Notes");
    auto* layout = new QVBoxLayout(this);
    auto* text = new QPlainTextEdit(this);
    text->setObjectName("1021");
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setAccessibleName("Release notes");
    text->setAccessibleDescription("What each build of the release changed, newest first");
    text->setTabChangesFocus(true);
    text->hide();
    layout->addWidget(text, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Ok)->setText("&OK");
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(1); });
    layout->addWidget(buttons);

    const EmbeddedResource* resource = FindResource(resourceName, "NOTES");
    if (resource == nullptr) return;
    found_ = true;
    text->setFont(FixedPitchFont(8));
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
