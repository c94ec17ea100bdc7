// Figures of the Dante runtime: what a pass costs, what dispatching a ready UDP socket costs,
// and how long a thread waits for the lock while a background thread is making idle passes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/ignore_result.h"
#include "dante/runtime/dante_runtime.h"
#include "dante/runtime/event_loop.h"
#include "dante/runtime/handover_lock.h"
#include "platform/udp_socket.h"

namespace {

struct Sockets {
    std::vector<int> idle;
    int receiver = -1, sender = -1;
    explicit Sockets(int idleCount) {
        std::uint16_t port = 0;
        UdpOpenBound(kLoopbackAddress, 0, &receiver);
        UdpLocalPort(receiver, &port);
        UdpOpenConnected(kLoopbackAddress, port, &sender);
        for (int i = 0; i < idleCount; ++i) {
            int fd = -1;
            UdpOpenBound(kLoopbackAddress, 0, &fd);
            idle.push_back(fd);
        }
    }
    ~Sockets() {
        SocketClose(receiver);
        SocketClose(sender);
        for (int fd : idle) SocketClose(fd);
    }
};

void Ignore(EventLoop*, int, void*) {}

// Median and worst of the measured waits, in microseconds, as counters beside the mean.
void ReportWaits(benchmark::State& state, std::vector<double>& waitsUs) {
    if (waitsUs.empty()) return;
    std::sort(waitsUs.begin(), waitsUs.end());
    state.counters["p50_us"] = waitsUs[waitsUs.size() / 2];
    state.counters["p90_us"] = waitsUs[waitsUs.size() * 9 / 10];
    state.counters["max_us"] = waitsUs.back();
}

void Drain(EventLoop*, int fd, void* user) {
    char buf[64];
    std::size_t got = 0;
    if (UdpRecv(fd, buf, sizeof buf, &got) == 0) ++*static_cast<std::int64_t*>(user);
}

// An idle pass as it happens: nothing ready, nothing due, so it waits out its 100 ms. The CPU
// column is the cost of the pass itself.
void BM_IdlePass(benchmark::State& state) {
    EventLoop* loop = nullptr;
    IgnoreResult(event_loop_new(&loop), "the tests check this; the benchmark only times it");
    Sockets s(static_cast<int>(state.range(0)));
    for (int fd : s.idle)
        IgnoreResult(event_loop_add_socket(loop, fd, SocketReadiness::Read, Ignore, nullptr),
                     "the tests check this; the benchmark only times it");
    for (auto _ : state)
        IgnoreResult(processOnce(loop),
                     "a failed pass reports itself; the loop's own bound ends the wait");
    event_loop_delete(loop);
}
BENCHMARK(BM_IdlePass)->Arg(0)->Arg(16)->Iterations(20)->Unit(benchmark::kMicrosecond);

// A pass with nothing to do that does not wait: the wake-up descriptor is already signalled.
void BM_IdlePassNoWait(benchmark::State& state) {
    EventLoop* loop = nullptr;
    IgnoreResult(event_loop_new(&loop), "the tests check this; the benchmark only times it");
    Sockets s(static_cast<int>(state.range(0)));
    for (int fd : s.idle)
        IgnoreResult(event_loop_add_socket(loop, fd, SocketReadiness::Read, Ignore, nullptr),
                     "the tests check this; the benchmark only times it");
    for (auto _ : state) {
        event_loop_wake(loop);
        IgnoreResult(processOnce(loop),
                     "a failed pass reports itself; the loop's own bound ends the wait");
    }
    event_loop_delete(loop);
}
BENCHMARK(BM_IdlePassNoWait)->Arg(0)->Arg(16)->Unit(benchmark::kMicrosecond);

// One datagram sent on loopback, then the pass that dispatches it to its handler (which reads
// it); the send is part of each iteration.
void BM_DispatchOneUdp(benchmark::State& state) {
    EventLoop* loop = nullptr;
    IgnoreResult(event_loop_new(&loop), "the tests check this; the benchmark only times it");
    Sockets s(static_cast<int>(state.range(0)));
    std::int64_t received = 0;
    for (int fd : s.idle)
        IgnoreResult(event_loop_add_socket(loop, fd, SocketReadiness::Read, Ignore, nullptr),
                     "the tests check this; the benchmark only times it");
    IgnoreResult(event_loop_add_socket(loop, s.receiver, SocketReadiness::Read, Drain, &received),
                 "the tests check this; the benchmark only times it");
    for (auto _ : state) {
        UdpSend(s.sender, "x", 1);
        IgnoreResult(processOnce(loop),
                     "a failed pass reports itself; the loop's own bound ends the wait");
    }
    if (received != static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("datagram lost");
    event_loop_delete(loop);
}
BENCHMARK(BM_DispatchOneUdp)->Arg(0)->Arg(16)->Unit(benchmark::kMicrosecond);

// Lock hand-over: a background thread makes idle 100 ms passes holding the lock (as
// SocketThread does); the measured thread asks for the lock at a random point of a pass.
// Arg 1: the waiter wakes the pass (as DanteLock does); arg 0: it waits for the pass to end.
void BM_LockHandover(benchmark::State& state) {
    HandoverLock lock;
    lock.setAvailable(true);
    EventLoop* loop = nullptr;
    IgnoreResult(event_loop_new(&loop), "the tests check this; the benchmark only times it");
    if (state.range(0))
        lock.setWaker([](void* l) { event_loop_wake(static_cast<EventLoop*>(l)); }, loop);
    std::atomic<bool> stop{false};
    std::thread passer([&] {
        while (!stop) {
            if (!lock.acquireBackground(100)) continue;
            IgnoreResult(processOnce(loop),
                         "a failed pass reports itself; the loop's own bound ends the wait");
            lock.release();
        }
    });
    unsigned step = 0;
    std::vector<double> waitsUs;
    for (auto _ : state) {
        // Land at a different point of the pass each time.
        std::this_thread::sleep_for(std::chrono::microseconds(3000 + (step++ * 7919) % 40000));
        const auto t0 = std::chrono::steady_clock::now();
        lock.acquire(HandoverLock::kForever);
        const auto t1 = std::chrono::steady_clock::now();
        lock.release();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        waitsUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    ReportWaits(state, waitsUs);
    stop = true;
    passer.join();
    lock.setWaker(nullptr, nullptr);
    event_loop_delete(loop);
}
BENCHMARK(BM_LockHandover)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMicrosecond);

// The same through the real runtime: startDante's SocketThread idle-passing, this thread asking
// for DanteLock.
void BM_DanteLockWhileSocketThreadIdles(benchmark::State& state) {
    if (startDante() != 1) {
        state.SkipWithError("startDante failed");
        return;
    }
    unsigned step = 0;
    std::vector<double> waitsUs;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(3000 + (step++ * 7919) % 40000));
        const auto t0 = std::chrono::steady_clock::now();
        dante_lock_acquire(kDanteLockForever);
        const auto t1 = std::chrono::steady_clock::now();
        dante_lock_release();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        waitsUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    ReportWaits(state, waitsUs);
    stopDante();
}
BENCHMARK(BM_DanteLockWhileSocketThreadIdles)
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
