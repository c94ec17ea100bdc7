#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <array>
#include <atomic>
#include <memory>

#include "desktop/tray_animation.h"

// The notification-area icon: a busy indicator without tooltip, menu or clicks. The animation
// thread asks for frames; they are shown on the main thread. Without a notification area the
// program works without the icon.
class TrayIcon : public QObject, private TrayFrameSink {
    Q_OBJECT
  public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Adds the icon showing frame 1 and starts tray_icon_thread.
    void start();
    void setBusy(bool busy);
    // Stops the thread (frame 1 once more), then removes the icon.
    void stop();

    bool present() const { return icon_ && icon_->isVisible(); }
    // The frame shown last (1 to 4), for the curious and for tests.
    int shownFrame() const { return shownFrame_.load(); }

  signals:
    void frameShown(int frame);

  private:
    void showFrame(int frame) override;

    std::array<QIcon, 4> frames_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    TrayAnimation animation_;
    std::atomic<int> shownFrame_{0};
    bool running_ = false;
};
