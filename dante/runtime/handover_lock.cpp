#include "dante/runtime/handover_lock.h"

#include <chrono>

#include "dante/runtime/dante_runtime.h"

void HandoverLock::setAvailable(bool available) {
    std::lock_guard<std::mutex> lk(m_);
    available_ = available;
}

void HandoverLock::setWaker(Waker waker, void* user) {
    std::lock_guard<std::mutex> lk(m_);
    waker_ = waker;
    wakerUser_ = user;
}

template <typename Pred>
bool HandoverLock::waitFor(std::unique_lock<std::mutex>& lk, std::uint32_t timeoutMs, Pred ready) {
    if (timeoutMs == kForever) {
        cv_.wait(lk, ready);
        return true;
    }
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready);
}

void HandoverLock::take() {
    owner_ = std::this_thread::get_id();
    depth_ = 1;
}

bool HandoverLock::acquire(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lk(m_);
    if (!available_) return false;
    if (depth_ > 0 && owner_ == std::this_thread::get_id()) {
        ++depth_;
        return true;
    }
    if (depth_ == 0) {
        take();
        return true;
    }
    if (timeoutMs == 0) return false;
    ++waiters_;
    // The holder may be blocked in a pass; cut it short so it gives the lock back now. The
    // waker only signals a descriptor, so calling it under our mutex is cheap and keeps it
    // from racing with setWaker(nullptr) while the loop is being torn down.
    if (waker_) waker_(wakerUser_);
    const bool got = waitFor(lk, timeoutMs, [this] { return depth_ == 0; });
    --waiters_;
    if (got)
        take();
    else
        cv_.notify_all();  // a background taker may have been waiting for us to give up
    return got;
}

bool HandoverLock::acquireBackground(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lk(m_);
    if (!available_) return false;
    if (!waitFor(lk, timeoutMs, [this] { return depth_ == 0 && waiters_ == 0; })) return false;
    take();
    return true;
}

void HandoverLock::release() {
    std::lock_guard<std::mutex> lk(m_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        cv_.notify_all();
    }
}

bool HandoverLock::heldByMe() {
    std::lock_guard<std::mutex> lk(m_);
    return depth_ > 0 && owner_ == std::this_thread::get_id();
}

unsigned HandoverLock::waiters() {
    std::lock_guard<std::mutex> lk(m_);
    return waiters_;
}

HandoverLock& DanteLockInstance() {
    static HandoverLock lock;  // never destroyed before exit, as late users may still ask
    return lock;
}

bool dante_lock_acquire(std::uint32_t timeoutMs) {
    return DanteLockInstance().acquire(timeoutMs);
}
void dante_lock_release() {
    DanteLockInstance().release();
}
bool dante_lock_held_by_me() {
    return DanteLockInstance().heldByMe();
}
