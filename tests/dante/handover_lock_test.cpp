/*
 * Exercises HandoverLock, a lock that refuses every wait until setAvailable(true), is recursive
 * for the thread that holds it, makes other threads wait up to a timeout, and calls a registered
 * waker when a thread starts to wait. acquireBackground is the low-priority way in: while an
 * acquire has a waiter queued, a background taker is kept out even across a release. The last test
 * measures the hand-over with the lock held over processOnce passes of an EventLoop, whose wait
 * the waker cuts short through event_loop_wake.
 */
#include "dante/runtime/handover_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/ignore_result.h"
#include "dante/runtime/event_loop.h"

namespace {

using Steady = std::chrono::steady_clock;

// Elapsed microseconds on the steady clock, so a change of wall-clock time cannot skew the timing
// bounds.
std::int64_t UsSince(Steady::time_point t0) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - t0).count();
}

TEST(HandoverLock, EveryWaitFailsAtOnceUntilTheLockIsAvailable) {
    HandoverLock lock;
    const auto t0 = Steady::now();
    EXPECT_FALSE(lock.acquire(HandoverLock::kForever));
    EXPECT_FALSE(lock.acquireBackground(1000));
    // Both calls above asked to wait, yet less than 50 ms passed: an unavailable lock fails
    // without waiting.
    EXPECT_LT(UsSince(t0), 50000);
    lock.setAvailable(true);
    EXPECT_TRUE(lock.acquire(0));
    lock.release();
}

TEST(HandoverLock, IsRecursiveForItsHolderAndTimedForOthers) {
    HandoverLock lock;
    lock.setAvailable(true);
    ASSERT_TRUE(lock.acquire(0));
    // The holder takes it a second time, so two releases are needed before any other thread can
    // get it.
    ASSERT_TRUE(lock.acquire(0));
    EXPECT_TRUE(lock.heldByMe());
    bool got = true;
    std::int64_t waitedUs = 0;
    std::thread other([&] {
        const auto t0 = Steady::now();
        got = lock.acquire(30);
        waitedUs = UsSince(t0);
        lock.release();  // not the holder: ignored
    });
    other.join();
    EXPECT_FALSE(got);
    // Timeouts are in milliseconds: a 30 ms acquire must have waited at least 29000 us, leaving 1
    // ms for clock rounding.
    EXPECT_GE(waitedUs, 29000);
    lock.release();
    EXPECT_TRUE(lock.heldByMe());  // one level left
    lock.release();
    EXPECT_FALSE(lock.heldByMe());
    std::thread taker([&] {
        got = lock.acquire(0);
        lock.release();
    });
    taker.join();
    // Once every level is released, a zero timeout is enough for another thread.
    EXPECT_TRUE(got);
}

struct WakeCount {
    std::atomic<int> calls{0};
    // A plain function and a void pointer, the form setWaker takes; the counter is atomic because
    // the thread that wakes is not the test thread.
    static void Wake(void* self) { ++static_cast<WakeCount*>(self)->calls; }
};

TEST(HandoverLock, AWaiterWakesTheHolderAndTheBackgroundTakerStepsAside) {
    HandoverLock lock;
    lock.setAvailable(true);
    WakeCount wakes;
    lock.setWaker(WakeCount::Wake, &wakes);
    ASSERT_TRUE(lock.acquire(0));
    EXPECT_EQ(wakes.calls, 0);  // an uncontended take wakes nobody

    std::atomic<bool> waiterHas{false};
    std::thread waiter([&] {
        ASSERT_TRUE(lock.acquire(HandoverLock::kForever));
        waiterHas = true;
        while (waiterHas) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.release();
    });
    while (lock.waiters() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One waiter has arrived, so the holder was woken exactly once.
    EXPECT_EQ(wakes.calls, 1);
    // While someone waits, the background taker does not get in, not even after the release.
    std::atomic<bool> backgroundGot{false};
    std::thread background([&] {
        backgroundGot = lock.acquireBackground(HandoverLock::kForever);
        lock.release();
    });
    lock.release();
    while (!waiterHas) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The release went to the queued waiter, and the background taker is still outside although it
    // asked to wait forever.
    EXPECT_FALSE(backgroundGot);
    waiterHas = false;  // let the waiter go; now the background taker gets its turn
    waiter.join();
    background.join();
    EXPECT_TRUE(backgroundGot);
}

// The hand-over as DanteLock does it: a background thread makes idle 100 ms passes holding the
// lock; another thread asking for the lock cuts the pass short.
TEST(HandoverLock, HandOverFromAnIdlePassTakesFarLessThanThePass) {
    HandoverLock lock;
    lock.setAvailable(true);
    EventLoop* loop = nullptr;
    ASSERT_EQ(event_loop_new(&loop), SdkError::SUCCESS);
    lock.setWaker([](void* l) { event_loop_wake(static_cast<EventLoop*>(l)); }, loop);
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread passer([&] {
        while (!stop) {
            // A refused or timed-out background take just starts the next pass, so the loop keeps
            // checking stop.
            if (!lock.acquireBackground(100)) continue;
            ++passes;
            IgnoreResult(processOnce(loop),
                         "a failed pass reports itself; the loop's own bound ends the wait");
            lock.release();
        }
    });
    std::vector<std::int64_t> waits;
    for (int i = 0; i < 7; ++i) {
        // Wait for a fresh pass to begin, so that each acquire below lands inside a pass rather
        // than between two.
        const int seen = passes;
        while (passes == seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let the pass start waiting
        const auto t0 = Steady::now();
        ASSERT_TRUE(lock.acquire(HandoverLock::kForever));
        waits.push_back(UsSince(t0));
        lock.release();
    }
    stop = true;
    passer.join();
    // The waker is cleared before the loop is deleted, so the lock keeps no pointer to a freed
    // loop.
    lock.setWaker(nullptr, nullptr);
    event_loop_delete(loop);
    std::sort(waits.begin(), waits.end());
    // The median of the seven sorted waits must stay under 20 ms against a 100 ms pass, so one
    // slow scheduling cannot spoil the result.
    EXPECT_LT(waits[waits.size() / 2], 20000) << "median hand-over in us";
}

}  // namespace
