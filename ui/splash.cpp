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
    resize(DialogUnitsToPixels(font(), 253, 118));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

void Splash::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    if (!picture_.isNull()) painter.drawPixmap(rect(), picture_);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
