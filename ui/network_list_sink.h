#pragma once

#include <QObject>
#include <QPointer>
#include <mutex>

#include "dante/manager/network_list.h"

class MainWindow;

// Carries the manager's network-list updates from the thread that turns the Dante event loop
// to the main window's thread. It only posts, so the Dante side never waits for the window
// (which may itself be waiting for DanteLock). Updates for a window that is gone are dropped.
class QtNetworkListSink final : public NetworkListSink {
  public:
    explicit QtNetworkListSink(MainWindow* window);
    void post(NetworkListUpdate update) override;
    // No more updates are delivered after this returns.
    void detach();

  private:
    std::mutex mutex_;
    QPointer<MainWindow> window_;
};
