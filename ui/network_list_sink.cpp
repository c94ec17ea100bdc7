/*
 * Posts each network-list update as a queued call on the window's thread. post and detach share
 * one mutex, so no update is queued once detach returns.
 */
#include "ui/network_list_sink.h"

#include <QMetaObject>

#include "ui/main_window.h"

QtNetworkListSink::QtNetworkListSink(MainWindow* window) : window_(window) {}

void QtNetworkListSink::post(NetworkListUpdate update) {
    std::lock_guard lock(mutex_);
    if (!window_) return;
    MainWindow* window = window_.data();
    QMetaObject::invokeMethod(
        window, [window, update = std::move(update)] { window->applyNetworkUpdate(update); },
        Qt::QueuedConnection);
}

void QtNetworkListSink::detach() {
    std::lock_guard lock(mutex_);
    window_.clear();
}
