#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QSize>

// Dialog units of a font: a quarter of its average character width across, an eighth of its
// height down, so that a window laid out in them keeps its proportions with any font.
inline QSize DialogUnitsToPixels(const QFont& font, int x, int y) {
    QFontMetrics metrics(font);
    const QString sample = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const double baseX = metrics.horizontalAdvance(sample) / 52.0;
    const double baseY = metrics.height();
    return QSize(static_cast<int>(x * baseX / 4 + 0.5), static_cast<int>(y * baseY / 8 + 0.5));
}
