#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "messages/message_target.h"

// A window without a toolkit: a plain first-in first-out queue that one thread reads with
// next(). Used by the headless front and by tests that stand in for a window.
class MessageQueue : public MessageTarget {
  public:
    // The constructing thread is the one that reads the queue, unless bindToCurrentThread says
    // otherwise.
    MessageQueue() : owner_(std::this_thread::get_id()) {}
    ~MessageQueue() override { close(); }

    void bindToCurrentThread();

    bool enqueue(WindowMessage&& message) override;
    bool isHandlerThread() const override;
    // A message the reading thread sends to itself goes to the front of the queue: next()
    // returns it before anything posted earlier, as if it had been handled at once.
    void handleNow(WindowMessage& message) override;
    void close() override;

    // The next message, waiting at most `timeout`; none on time-out or once closed. A sent
    // message's sender wakes when the returned message is destroyed.
    std::optional<WindowMessage> next(std::chrono::milliseconds timeout);
    std::size_t size() const;
    bool closed() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<WindowMessage> messages_;
    std::thread::id owner_;
    bool closed_ = false;
};
