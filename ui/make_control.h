#pragma once

#include <QString>
#include <QWidget>
#include <utility>

// A control of `parent` named by its control id, so that tests and the window's logic find it
// by that id.
template <class W, class... Args>
W* Make(QWidget* parent, int id, Args&&... args) {
    auto* widget = new W(std::forward<Args>(args)..., parent);
    widget->setObjectName(QString::number(id));
    return widget;
}

// What a screen reader announces for a control: its name and what it does.
inline void Describe(QWidget* widget, const QString& name, const QString& description) {
    widget->setAccessibleName(name);
    widget->setAccessibleDescription(description);
}
