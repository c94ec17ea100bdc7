#pragma once

// Turns an EventLoop until a condition holds, with a bound, as the program's passes do.
#include <chrono>
#include <functional>

#include "common/ignore_result.h"
#include "dante/runtime/event_loop.h"

// Passes of `loop` until `done` holds; false when it still does not after `limit`.
inline bool RunLoopUntil(EventLoop* loop, const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        IgnoreResult(processOnce(loop),
                     "a failed pass reports itself; the loop's own bound ends the wait");
    }
    return true;
}

class LoopDriver {
  public:
    LoopDriver() { EXPECT_EQ(event_loop_new(&loop_), SdkError::SUCCESS); }
    ~LoopDriver() { event_loop_delete(loop_); }
    LoopDriver(const LoopDriver&) = delete;
    LoopDriver& operator=(const LoopDriver&) = delete;

    EventLoop* loop() const { return loop_; }

    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return RunLoopUntil(loop_, done, limit);
    }

  private:
    EventLoop* loop_ = nullptr;
};
