#include "ui/qt_message_target.h"

#include <QMetaObject>

QtMessageTarget::QtMessageTarget(QObject* context, Handler handler)
    : context_(context), handler_(std::move(handler)), owner_(std::this_thread::get_id()) {}

bool QtMessageTarget::enqueue(WindowMessage&& message) {
    std::lock_guard lock(mutex_);
    if (closed_ || !context_) return false;
    queued_.push_back(std::move(message));
    // Under the lock: close() runs before the context object is destroyed, so the object is
    // alive for as long as events may still be posted to it.
    std::weak_ptr<QtMessageTarget> self = weak_from_this();
    QMetaObject::invokeMethod(
        context_.data(),
        [self] {
            if (auto target = self.lock()) target->handleOldest();
        },
        Qt::QueuedConnection);
    return true;
}

bool QtMessageTarget::isHandlerThread() const {
    return std::this_thread::get_id() == owner_;
}

void QtMessageTarget::handleNow(WindowMessage& message) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            message.discard();
            return;
        }
    }
    handler_(message);
}

void QtMessageTarget::handleOldest() {
    WindowMessage message;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || queued_.empty()) return;
        message = std::move(queued_.front());
        queued_.pop_front();
    }
    handler_(message);
}

void QtMessageTarget::close() {
    std::deque<WindowMessage> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queued_);
    }
    for (WindowMessage& message : dropped) message.discard();
    // `dropped` goes out of scope here: payloads are freed and senders wake up.
}
