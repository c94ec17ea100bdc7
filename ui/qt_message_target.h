#pragma once

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "messages/message_target.h"

// The receiving end of a Qt window in the window registry. Messages wait in the target's own
// queue, and each one posts one event to the window's object, whose handler takes the oldest
// message. So messages are handled in order, also while a modal box runs its own loop, and
// closing the target frees everything still waiting (waking any sender) without relying on
// the toolkit's queue.
class QtMessageTarget final : public MessageTarget,
                              public std::enable_shared_from_this<QtMessageTarget> {
  public:
    using Handler = std::function<void(WindowMessage&)>;

    // `context` lives on the handling thread, which is the constructing thread.
    QtMessageTarget(QObject* context, Handler handler);

    bool enqueue(WindowMessage&& message) override;
    bool isHandlerThread() const override;
    void handleNow(WindowMessage& message) override;
    void close() override;

  private:
    void handleOldest();

    QPointer<QObject> context_;
    Handler handler_;
    std::thread::id owner_;
    std::mutex mutex_;
    std::deque<WindowMessage> queued_;
    bool closed_ = false;
};
