#pragma once

#include <QFontMetrics>
#include <QString>
#include <QWidget>

// The width a window needs so that the window manager shows its whole title: the title in the
// bold face title bars commonly use, plus room for the icon and the buttons beside it (each
// about two lines of text square).
inline int TitleBarWidth(const QWidget& window, const QString& title) {
    QFont bold = window.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    return metrics.horizontalAdvance(title) + 4 * 2 * metrics.height();
}
