#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "messages/unit_request.h"

// A lock whose every wait is bounded. Built on a condition variable rather than
// std::timed_mutex so that thread checkers see its timed acquisitions.
class BoundedMutex {
  public:
    // Waits at most `ms` for the lock; true when it is now held by the caller.
    bool lockFor(int ms) {
        std::unique_lock lock(mutex_);
        if (!released_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !held_; }))
            return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

// The version-query queue of the process: windows post requests, bootload_version_thread
// serves only the newest one waiting. Every wait for the queue's lock is bounded at 250 ms and
// re-checks the stop flag first, so neither a window nor the worker blocks behind a stopping
// queue.
struct UnitRequestQueue {
    std::deque<std::unique_ptr<UnitRequest>> requests;
    BoundedMutex mutex;
    // An auto-reset event: set when a request is queued, reset when a wait consumes it or the
    // list runs empty. It only wakes the worker; the list decides whether work is there.
    std::mutex eventMutex;
    std::condition_variable eventChanged;
    bool eventSet = false;
    std::atomic<std::uint32_t> stopFlag{0};
    std::thread thread;
};

extern UnitRequestQueue RequestQueue;

inline constexpr int kQueueWaitMs = 250;

// Stops a running queue, then starts the worker on an empty list.
void startQueue();
// Queues the request for the worker. A request that is not queued (no worker, or the queue is
// stopping) is destroyed here, releasing its transport. Returns whether it was queued.
bool postRequest(std::unique_ptr<UnitRequest> request);
// The oldest request, or none (empty, or the queue is stopping).
std::unique_ptr<UnitRequest> takeRequest();
// Stops the worker (waiting for it to end) and destroys every request still queued.
void stopQueue();

// The queue's worker: runs the version query (or enter-bootload) for the newest request.
unsigned bootload_version_thread();
