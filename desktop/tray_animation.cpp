/*
 * Runs the busy animation on its own thread. The caller sets the busy and stop flags under the
 * mutex and signals the condition variable, and the thread shows frames through the sink between
 * timed waits. start resets the flags and frame before the thread exists.
 */
#include "desktop/tray_animation.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

bool TrayAnimation::start() {
    // A running thread means start already succeeded; calling it again changes nothing.
    if (thread_.joinable()) return true;
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
        stop_ = false;
    }
    // Set before the thread exists, so no lock is needed.
    nextFrame_ = 1;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    // Thread names are limited to 15 characters here.
    pthread_setname_np(thread_.native_handle(), "tray_icon_threa");
    return true;
}

void TrayAnimation::setBusy() {
    std::lock_guard lock(mutex_);
    busy_ = true;
    changed_.notify_all();
}

void TrayAnimation::clearBusy() {
    std::lock_guard lock(mutex_);
    busy_ = false;
    changed_.notify_all();
}

void TrayAnimation::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void TrayAnimation::showNextFrame() {
    sink_.showFrame(nextFrame_);
    // Cycles 1, 2, 3, 4, then back to 1.
    nextFrame_ = nextFrame_ == 4 ? 1 : nextFrame_ + 1;
}

void TrayAnimation::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        while (busy_) {
            // The sink is called with the lock released, so setBusy and clearBusy never wait on
            // drawing.
            lock.unlock();
            showNextFrame();
            lock.lock();
            // The frame pause ends early on stop, so shut-down does not wait for a frame.
            changed_.wait_for(lock, std::chrono::milliseconds(timing_.frameMs),
                              [this] { return stop_; });
            if (stop_) break;
        }
        // Rest on frame 1; the next busy period starts with frame 1 again.
        nextFrame_ = 1;
        lock.unlock();
        showNextFrame();
        lock.lock();
        // Reset again because showNextFrame advanced it to 2.
        nextFrame_ = 1;
        while (!busy_ && !stop_) {
            changed_.wait_for(lock, std::chrono::milliseconds(timing_.idleMs),
                              [this] { return busy_ || stop_; });
        }
    }
}
