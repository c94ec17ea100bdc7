/*
 * Reads and sets the visible text of a control of any of several widget kinds, and fills a control
 * from its own text used as a template. FillField reads through WidgetText, lets FillFieldText
 * compute the new text, and writes it back through SetWidgetText.
 */
#include "ui/widget_text.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "app/fill_field.h"
#include "ui/qt_text.h"

QString WidgetText(const QWidget* widget) {
    // Windows are checked first, so a top-level label or button reports its title.
    if (widget->isWindow()) return widget->windowTitle();
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
    if (auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
    return {};
}

// There is no combo box branch, so a combo box's text is read by WidgetText but not set here.
void SetWidgetText(QWidget* widget, const QString& text) {
    if (widget->isWindow())
        widget->setWindowTitle(text);
    else if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
        group->setTitle(text);
}

int FillField(QWidget* control, const char16_t* value) {
    if (control == nullptr) return 0;
    auto text = FillFieldText(U(WidgetText(control)), value);
    // No text from FillFieldText means the field has no value to show.
    if (!text) {
        // A window's title cannot be hidden, so it is left as it is and 0 is returned.
        if (control->isWindow()) return 0;
        control->hide();
        return 1;
    }
    SetWidgetText(control, Q(*text));
    return 1;
}
