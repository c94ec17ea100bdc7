#include "ui/focus_wheel_combo.h"

#include <QWheelEvent>

FocusWheelComboBox::FocusWheelComboBox(QWidget* parent) : QComboBox(parent) {
    // The wheel must not hand out the focus either (the default policy lets it).
    setFocusPolicy(Qt::StrongFocus);
}

void FocusWheelComboBox::wheelEvent(QWheelEvent* event) {
    if (hasFocus())
        QComboBox::wheelEvent(event);
    else
        event->ignore();
}
