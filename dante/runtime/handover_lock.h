#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// A recursive lock with timed waits that hands itself over quickly. Its holder may sit in an
// event-loop pass for up to 100 ms; a thread that has to wait calls the waker (which wakes that
// pass), and a background taker (SocketThread) steps aside while anyone else waits. DanteLock
// is one instance of it; tests make their own.
class HandoverLock {
  public:
    using Waker = void (*)(void* user);
    static constexpr std::uint32_t kForever = 0xFFFFFFFFu;

    // Until the lock is made available, every wait fails at once.
    void setAvailable(bool available);
    void setWaker(Waker waker, void* user);

    // True when obtained within timeoutMs (kForever: no limit). Recursive for the holder.
    bool acquire(std::uint32_t timeoutMs);
    // Obtains the lock only when nobody else holds it or waits for it; does not wake anyone.
    bool acquireBackground(std::uint32_t timeoutMs);
    // Ignored when the calling thread does not hold the lock.
    void release();
    bool heldByMe();
    unsigned waiters();

  private:
    template <typename Pred>
    bool waitFor(std::unique_lock<std::mutex>& lk, std::uint32_t timeoutMs, Pred ready);
    void take();

    std::mutex m_;
    std::condition_variable cv_;
    bool available_ = false;
    std::thread::id owner_;
    unsigned depth_ = 0;
    unsigned waiters_ = 0;
    Waker waker_ = nullptr;
    void* wakerUser_ = nullptr;
};

// The process-wide instance behind dante_lock_acquire / dante_lock_release.
HandoverLock& DanteLockInstance();
