/*
 * A mutex-guarded deque with a condition variable that wakes the reader. enqueue() appends at the
 * back, handleNow() puts a message at the front, and next() waits for one or gives up on time-out.
 * close() sets the closed flag, so later enqueue() and handleNow() calls are refused, and discards
 * everything still queued outside the lock. size() and closed() take the same lock, so their
 * answers can be stale as soon as they return.
 */
#include "messages/message_queue.h"

#include <utility>

void MessageQueue::bindToCurrentThread() {
    std::lock_guard lock(mutex_);
    owner_ = std::this_thread::get_id();
}

bool MessageQueue::enqueue(WindowMessage&& message) {
    {
        std::lock_guard lock(mutex_);
        // The message is moved only after this check, so a refused one stays intact with the
        // caller.
        if (closed_) return false;
        messages_.push_back(std::move(message));
    }
    // The notification comes after the lock is released, so the woken reader does not block again
    // at once on the mutex.
    arrived_.notify_one();
    return true;
}

bool MessageQueue::isHandlerThread() const {
    std::lock_guard lock(mutex_);
    return owner_ == std::this_thread::get_id();
}

void MessageQueue::handleNow(WindowMessage& message) {
    {
        std::lock_guard lock(mutex_);
        // After close the message is neither moved nor discarded here; it stays with the caller.
        if (closed_) return;
        messages_.push_front(std::move(message));
    }
    arrived_.notify_one();
}

void MessageQueue::close() {
    std::deque<WindowMessage> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // The queued messages are swapped out under the lock and discarded after it is released.
        dropped.swap(messages_);
    }
    arrived_.notify_all();
    // Destroyed outside the lock: each one frees its payload and wakes its sender.
    for (WindowMessage& message : dropped) message.discard();
}

std::optional<WindowMessage> MessageQueue::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wake-ups, and close() also ends the wait.
    if (!arrived_.wait_for(lock, timeout, [this] { return closed_ || !messages_.empty(); }))
        return std::nullopt;
    // A reader woken by close() finds the queue empty, because close() empties it and nothing more
    // is accepted after that.
    if (messages_.empty()) return std::nullopt;
    WindowMessage message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

std::size_t MessageQueue::size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

bool MessageQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}
