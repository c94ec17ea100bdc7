#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/ignore_result.h"
#include "dante/runtime/event_loop.h"
#include "platform/udp_socket.h"

namespace {

using Steady = std::chrono::steady_clock;

std::int64_t MsSince(Steady::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t0).count();
}

// Real passes on the real clock, with UDP sockets on loopback.
class ProcessOnceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(event_loop_new(&loop), SdkError::SUCCESS);
        ASSERT_EQ(UdpOpenBound(kLoopbackAddress, 0, &receiver), 0);
        ASSERT_EQ(UdpLocalPort(receiver, &port), 0);
        ASSERT_EQ(UdpOpenConnected(kLoopbackAddress, port, &sender), 0);
    }
    void TearDown() override {
        event_loop_delete(loop);
        SocketClose(receiver);
        SocketClose(sender);
    }
    void sendDatagram(const std::string& text) {
        ASSERT_EQ(UdpSend(sender, text.data(), text.size()), 0);
    }

    EventLoop* loop = nullptr;
    int receiver = -1, sender = -1;
    std::uint16_t port = 0;
};

struct Reader {
    EventLoop* loop = nullptr;
    int calls = 0;
    int fd = -1;
    std::string received;
    SdkError nested = SdkError::SUCCESS;
    bool passFromHandler = false;
    std::int64_t nestedMs = -1;
};

void OnReadable(EventLoop* loop, int fd, void* user) {
    auto* r = static_cast<Reader*>(user);
    ++r->calls;
    r->fd = fd;
    char buf[64];
    std::size_t got = 0;
    if (UdpRecv(fd, buf, sizeof buf, &got) == 0) r->received.assign(buf, got);
    if (r->passFromHandler) {
        const auto t0 = Steady::now();
        r->nested = processOnce(loop);
        r->nestedMs = MsSince(t0);
    }
}

TEST_F(ProcessOnceTest, AReadableUdpSocketRunsItsHandlerWithItsUserData) {
    Reader r;
    ASSERT_EQ(event_loop_add_socket(loop, receiver, SocketReadiness::Read, OnReadable, &r),
              SdkError::SUCCESS);
    sendDatagram("hello");
    const auto t0 = Steady::now();
    EXPECT_EQ(processOnce(loop), SdkError::SUCCESS);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.fd, receiver);
    EXPECT_EQ(r.received, "hello");
    EXPECT_LT(MsSince(t0), 90);  // woke for the datagram, not at the end of the wait
    IgnoreResult(event_loop_remove_socket(loop, receiver, SocketReadiness::Read),
                 "the socket may be unwatched already");
}

TEST_F(ProcessOnceTest, APassStartedInsideAHandlerIsRefusedAndNothingRunsTwice) {
    Reader r;
    r.passFromHandler = true;
    ASSERT_EQ(event_loop_add_socket(loop, receiver, SocketReadiness::Read, OnReadable, &r),
              SdkError::SUCCESS);
    sendDatagram("one");
    sendDatagram("two");  // still waiting after the handler read "one"
    EXPECT_EQ(processOnce(loop), SdkError::SUCCESS);
    EXPECT_EQ(r.nested, SdkError::INVALIDSTATE);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.received, "one");
    EXPECT_LT(r.nestedMs, 50);  // refused at once, without waiting
    r.passFromHandler = false;
    EXPECT_EQ(processOnce(loop), SdkError::SUCCESS);
    EXPECT_EQ(r.received, "two");
    IgnoreResult(event_loop_remove_socket(loop, receiver, SocketReadiness::Read),
                 "the socket may be unwatched already");
}

struct Fired {
    int count = 0;
    Steady::time_point at;
};
void OnFired(EventLoop*, EventTimer*, void* user) {
    auto* f = static_cast<Fired*>(user);
    ++f->count;
    f->at = Steady::now();
}

// Without sockets a pass sleeps until the next timer and runs it in the same pass.
TEST_F(ProcessOnceTest, WithoutSocketsAPassSleepsUntilTheTimerAndRunsIt) {
    Fired f;
    EventTimer* t = nullptr;
    ASSERT_EQ(event_timer_new(loop, OnFired, &f, &t), SdkError::SUCCESS);
    ASSERT_EQ(event_timer_arm(t, EventTime{0, 30000}), SdkError::SUCCESS);
    const auto t0 = Steady::now();
    EXPECT_EQ(processOnce(loop), SdkError::SUCCESS);
    EXPECT_EQ(f.count, 1);
    EXPECT_GE(MsSince(t0), 29);
    event_timer_delete(t);
}

struct PassLength {
    bool longPass;
    std::int64_t timerMs;  // -1: none
    std::int64_t minMs;
    bool timerFires;
};

class PassBound : public ProcessOnceTest, public ::testing::WithParamInterface<PassLength> {};

// A pass never waits longer than its bound (100 ms, 1 s for the long form), however far away
// the next timer is.
TEST_P(PassBound, WaitsUpToItsBound) {
    const PassLength& p = GetParam();
    Fired f;
    EventTimer* t = nullptr;
    ASSERT_EQ(event_timer_new(loop, OnFired, &f, &t), SdkError::SUCCESS);
    if (p.timerMs >= 0) {
        EXPECT_EQ(event_timer_arm(t, EventTime{p.timerMs / 1000,
                                               static_cast<std::int32_t>(p.timerMs % 1000) * 1000}),
                  SdkError::SUCCESS);
    }
    const auto t0 = Steady::now();
    EXPECT_EQ(p.longPass ? processOnceLong(loop) : processOnce(loop), SdkError::SUCCESS);
    const std::int64_t ms = MsSince(t0);
    EXPECT_GE(ms, p.minMs);
    EXPECT_LT(ms, p.longPass ? 1000 + 500 : 100 + 400);  // generous for a loaded machine
    EXPECT_EQ(f.count, p.timerFires ? 1 : 0);
    event_timer_delete(t);
}

INSTANTIATE_TEST_SUITE_P(Cases, PassBound,
                         ::testing::Values(PassLength{false, -1, 99, false},    // idle: 100 ms
                                           PassLength{false, 5000, 99, false},  // far timer: 100 ms
                                           PassLength{true, 300, 299,
                                                      true}));  // long pass reaches 300 ms

TEST_F(ProcessOnceTest, AnExtraSocketIsWaitedForAndReportedButNotDispatched) {
    SocketSets sets;
    sendDatagram("x");
    const auto t0 = Steady::now();
    EXPECT_EQ(processOnce(loop, receiver, &sets), SdkError::SUCCESS);
    EXPECT_LT(MsSince(t0), 90);
    EXPECT_TRUE(sets.read.contains(receiver));
    EXPECT_EQ(sets.read.count(), 1u);
    // Not readable: the sets come back empty after the full wait.
    sets = SocketSets{};
    EXPECT_EQ(processOnce(loop, sender, &sets), SdkError::SUCCESS);
    EXPECT_FALSE(sets.read.contains(sender));
}

TEST_F(ProcessOnceTest, AWakeFromAnotherThreadEndsThePassEarly) {
    std::thread waker([this] { event_loop_wake(loop); });
    waker.join();
    const auto t0 = Steady::now();
    EXPECT_EQ(processOnceLong(loop), SdkError::SUCCESS);
    EXPECT_LT(MsSince(t0), 500);
    // The wake is used up: the next pass waits again.
    const auto t1 = Steady::now();
    EXPECT_EQ(processOnce(loop), SdkError::SUCCESS);
    EXPECT_GE(MsSince(t1), 99);
}

// A descriptor closed without being removed: the pass reports it once and drops it, instead of
// failing every later pass at once (which would make every waiting loop spin).
TEST_F(ProcessOnceTest, AClosedRegisteredSocketIsReportedAndDropped) {
    int doomed = -1;
    ASSERT_EQ(UdpOpenBound(kLoopbackAddress, 0, &doomed), 0);
    Reader r;
    ASSERT_EQ(event_loop_add_socket(loop, doomed, SocketReadiness::Read, OnReadable, &r),
              SdkError::SUCCESS);
    testing::internal::CaptureStdout();  // opens a file: do it before the number is free
    close(doomed);
    EXPECT_EQ(processOnce(loop), SdkError::BADF);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error processing sockets: BADF (21)\n");
    EXPECT_EQ(event_loop_socket_count(loop, SocketReadiness::Read), 0u);
    EXPECT_EQ(r.calls, 0);
}

struct Writable {
    EventLoop* loop;
    int calls = 0;
};
void OnWritable(EventLoop* loop, int fd, void* user) {
    ++static_cast<Writable*>(user)->calls;
    IgnoreResult(event_loop_remove_socket(loop, fd, SocketReadiness::Write),
                 "the socket may be unwatched already");  // once is enough
}

TEST_F(ProcessOnceTest, AWritableSocketRunsItsWriteHandler) {
    Writable w{loop};
    ASSERT_EQ(event_loop_add_socket(loop, sender, SocketReadiness::Write, OnWritable, &w),
              SdkError::SUCCESS);
    EXPECT_EQ(processOnce(loop), SdkError::SUCCESS);
    EXPECT_EQ(w.calls, 1);
    EXPECT_EQ(event_loop_socket_count(loop, SocketReadiness::Write), 0u);
}

// A signal that interrupts the wait: a pass without sockets (the sleep) returns INTERRUPTED
// quietly; a pass waiting on sockets reports the failed wait on standard output.
class InterruptedPass : public ProcessOnceTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        ProcessOnceTest::SetUp();
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, &previous);
    }
    void TearDown() override {
        sigaction(SIGUSR1, &previous, nullptr);
        ProcessOnceTest::TearDown();
    }
    struct sigaction previous {};
};

TEST_P(InterruptedPass, ReturnsInterrupted) {
    const bool withSocket = GetParam();
    Reader r;
    if (withSocket) {
        EXPECT_EQ(event_loop_add_socket(loop, receiver, SocketReadiness::Read, OnReadable, &r),
                  SdkError::SUCCESS);
    }
    const pthread_t self = pthread_self();
    std::atomic<bool> done{false};
    // Signal until the pass has returned: a signal that lands before the wait starts is lost.
    std::thread signaller([&] {
        while (!done) {
            pthread_kill(self, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    testing::internal::CaptureStdout();
    SdkError e = SdkError::SUCCESS;
    for (int i = 0; i < 20 && e == SdkError::SUCCESS; ++i) e = processOnce(loop);
    const std::string out = testing::internal::GetCapturedStdout();
    done = true;
    signaller.join();
    EXPECT_EQ(e, SdkError::INTERRUPTED);
    EXPECT_EQ(out, withSocket ? "Error processing sockets: INTERRUPTED (7)\n" : "");
    EXPECT_EQ(r.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(SleepOrWait, InterruptedPass, ::testing::Bool());

TEST_F(ProcessOnceTest, NoLoopIsAnInvalidParameter) {
    EXPECT_EQ(processOnce(nullptr), SdkError::INVALIDPARAMETER);
}

}  // namespace
