/*
 * Sizes, centres and paints the start-up window from an embedded picture. The constructor fixes
 * the window's width from dialog units and derives the height from the picture's proportions, so
 * painting can fill the whole window without distortion. Painting keeps a smoothly scaled copy of
 * the picture in device pixels and redraws it only when that size changes.
 */
#include "ui/splash.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "ui/dialog_units.h"
#include "ui/pictures.h"

Splash::Splash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      picture_(EmbeddedPixmap("SPLASH", "BITMAP")) {
    setObjectName("160");
    setAttribute(Qt::WA_TranslucentBackground, false);
    // The template's width; the height follows the picture, so it is never stretched.
    QSize size = DialogUnitsToPixels(font(), 253, 118);
    // Height is width × picture height / picture width, rounded to nearest by adding half the
    // divisor; a 400-pixel width and a 300×200 picture give (80000 + 150) / 300 = 267. Without a
    // picture the template's height stays.
    if (!picture_.isNull())
        size.setHeight((size.width() * picture_.height() + picture_.width() / 2) /
                       picture_.width());
    setFixedSize(size);
    // With no primary screen the window keeps its default position.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

void Splash::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    if (!picture_.isNull()) {
        // Scaled once per size in device pixels, smoothly, rather than by the painter.
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = (QSizeF(size()) * ratio).toSize();
        // Rescaling happens only on a resize or a change of device pixel ratio.
        if (scaled_.size() != pixels) {
            scaled_ = picture_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // With the ratio set, the pixmap covers exactly the logical size when drawn at the
            // origin.
            scaled_.setDevicePixelRatio(ratio);
        }
        painter.drawPixmap(0, 0, scaled_);
    }
    painter.setPen(palette().color(QPalette::Mid));
    // Shrunk by one so the right and bottom border lines fall inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
