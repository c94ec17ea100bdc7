/*
 * Shows the busy indicator in the notification area, on the main thread, for frames requested by a
 * TrayAnimation running on its own thread. start and stop bracket the animation and are
 * idempotent, and the destructor calls stop.
 */
#include "ui/tray_icon.h"

#include <QMetaObject>

#include "ui/pictures.h"

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), animation_(*this) {
    frames_ = {EmbeddedIcon("TRAY1"), EmbeddedIcon("TRAY2"), EmbeddedIcon("TRAY3"),
               EmbeddedIcon("TRAY4")};
}

TrayIcon::~TrayIcon() {
    stop();
}

void TrayIcon::start() {
    if (running_) return;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        icon_ = std::make_unique<QSystemTrayIcon>(frames_[0]);
        icon_->show();
    }
    // Matches frames_[0], which the icon is created with; set even when there is no tray.
    shownFrame_ = 1;
    running_ = true;
    animation_.start();
}

void TrayIcon::setBusy(bool busy) {
    if (busy)
        animation_.setBusy();
    else
        animation_.clearBusy();
}

void TrayIcon::stop() {
    if (!running_) return;
    running_ = false;
    animation_.stop();
    animation_.clearBusy();
    // The icon goes only after the animation has stopped, so no later frame is queued for it.
    icon_.reset();
}

void TrayIcon::showFrame(int frame) {
    // Called on tray_icon_thread: the icon itself belongs to the main thread.
    QMetaObject::invokeMethod(
        this,
        [this, frame] {
            shownFrame_ = frame;
            // Frames count from 1, the array from 0.
            if (icon_) icon_->setIcon(frames_[frame - 1]);
            emit frameShown(frame);
        },
        Qt::QueuedConnection);
}
