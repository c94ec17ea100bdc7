#pragma once

#include <QString>
#include <QWidget>

// The text a control shows, whatever kind of control it is (a window's title for a window).
QString WidgetText(const QWidget* widget);
void SetWidgetText(QWidget* widget, const QString& text);

// Fills a control, or the window's own title when `control` is the window, from its current
// text used as a one-argument template; hides the control when there is no value or the value
// is "-not-present-" (a title cannot be hidden: then 0). 0 when there is no control.
int FillField(QWidget* control, const char16_t* value);
