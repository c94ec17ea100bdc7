#include "dante/runtime/event_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ignore_result.h"
#include "fake_wall_clock.h"
#include "tests/common/log_capture.h"

namespace {

// A loop on a fake wall clock; every pass is prepare + dispatch, so time moves only when the
// test says so.
class EventLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(event_loop_new(&loop), SdkError::SUCCESS);
        event_loop_set_clock(loop, FakeWallClock::Now, &clock);
    }
    void TearDown() override { event_loop_delete(loop); }

    EventTimer* newTimer(EventTimerHandler h, void* user) {
        EventTimer* t = nullptr;
        EXPECT_EQ(event_timer_new(loop, h, user, &t), SdkError::SUCCESS);
        return t;
    }
    std::int64_t waitAfterPrepare(std::int64_t startUs = 100000) {
        SocketSets sets;
        std::int64_t wait = startUs;
        EXPECT_EQ(event_loop_prepare(loop, &sets, &wait), SdkError::SUCCESS);
        return wait;
    }
    void dispatch() { ASSERT_EQ(event_loop_dispatch(loop, nullptr), SdkError::SUCCESS); }

    FakeWallClock clock;
    EventLoop* loop = nullptr;
    std::vector<std::string> fired;
};

// A timer that writes its name into the fixture's record when it fires.
struct Named {
    EventLoopTest* test;
    std::vector<std::string>* log;
    std::string name;
};
void RecordName(EventLoop*, EventTimer*, void* user) {
    auto* n = static_cast<Named*>(user);
    n->log->push_back(n->name);
}

TEST_F(EventLoopTest, DueTimersFireByDeadlineThenInTheOrderTheyWereArmed) {
    Named a{this, &fired, "a"}, b{this, &fired, "b"}, c{this, &fired, "c"}, d{this, &fired, "d"};
    EventTimer* ta = newTimer(RecordName, &a);
    EventTimer* tb = newTimer(RecordName, &b);
    EventTimer* tc = newTimer(RecordName, &c);
    EventTimer* td = newTimer(RecordName, &d);
    EXPECT_EQ(event_timer_arm(tc, Ms(20)), SdkError::SUCCESS);
    EXPECT_EQ(event_timer_arm(ta, Ms(20)), SdkError::SUCCESS);
    EXPECT_EQ(event_timer_arm(tb, Ms(10)), SdkError::SUCCESS);
    EXPECT_EQ(event_timer_arm(td, Ms(25)), SdkError::SUCCESS);  // not due yet
    clock.advanceMs(20);
    dispatch();
    EXPECT_EQ(fired, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_TRUE(event_timer_is_armed(td));
    EXPECT_FALSE(event_timer_is_armed(ta));
}

struct TimeTable {
    std::int64_t armMs;  // -1: no timer
    std::int64_t advanceMs;
    std::int64_t startWaitUs;
    std::int64_t expectedWaitUs;
};

class PassWait : public EventLoopTest, public ::testing::WithParamInterface<TimeTable> {};

// The wait of a pass is shortened to the earliest timer, never lengthened, and looks no
// further than a minute ahead.
TEST_P(PassWait, ShortenedToTheEarliestTimer) {
    const TimeTable& p = GetParam();
    Named n{this, &fired, "t"};
    EventTimer* t = newTimer(RecordName, &n);
    if (p.armMs >= 0) {
        EXPECT_EQ(event_timer_arm(t, Ms(p.armMs)), SdkError::SUCCESS);
    }
    clock.advanceMs(p.advanceMs);
    EXPECT_EQ(waitAfterPrepare(p.startWaitUs), p.expectedWaitUs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassWait,
    ::testing::Values(TimeTable{-1, 0, 100000, 100000},                // no timer
                      TimeTable{30, 0, 100000, 30000},                 // due in 30 ms
                      TimeTable{30, 12, 100000, 18000},                // 12 ms later
                      TimeTable{30, 45, 100000, 0},                    // overdue
                      TimeTable{500, 0, 100000, 100000},               // later than the pass
                      TimeTable{120000, 0, 3600000000LL, 60000000}));  // 60 s cap

struct Recurring {
    int runs = 0;
    bool armedInHandler = false;
    EventTime dueInHandler;
    EventTime nextDue;
    int cancelAfter = 0;  // cancel itself in run number n (0: never)
};
void OnRecurring(EventLoop*, EventTimer* t, void* user) {
    auto* r = static_cast<Recurring*>(user);
    ++r->runs;
    r->armedInHandler = event_timer_is_armed(t);
    r->dueInHandler = event_timer_due(t);
    if (r->runs == r->cancelAfter) event_timer_cancel(t);
}

TEST_F(EventLoopTest, RecurringTimerIsReArmedBeforeItsHandlerAndCanCancelItself) {
    Recurring r;
    r.cancelAfter = 3;
    EventTimer* t = newTimer(OnRecurring, &r);
    ASSERT_EQ(event_timer_arm_repeating(t, EventTime{1, 500000}), SdkError::SUCCESS);
    const EventTime armedAt = FakeWallClock::Now(&clock);
    clock.advanceMs(1500);
    dispatch();
    EXPECT_EQ(r.runs, 1);
    EXPECT_TRUE(r.armedInHandler);
    EXPECT_EQ(EventTimeCompare(r.dueInHandler, EventTimeAdd(armedAt, EventTime{1, 500000})), 0);
    EXPECT_EQ(waitAfterPrepare(10000000), 1500000);  // next run one interval after this one
    for (int i = 0; i < 4; ++i) {
        clock.advanceMs(1500);
        dispatch();
    }
    EXPECT_EQ(r.runs, 3);  // cancelled inside its third run
    EXPECT_FALSE(event_timer_is_armed(t));
    EXPECT_EQ(event_timer_arm_repeating(t, EventTime{0, 0}), SdkError::INVALIDPARAMETER);
}

// Handlers that act on other timers of the same pass, and on themselves.
struct Meddler {
    EventTimer* other = nullptr;
    int action = 0;  // 1 cancel other, 2 delete other, 3 delete self, 4 re-arm self with 0
    int runs = 0;
};
void OnMeddle(EventLoop*, EventTimer* t, void* user) {
    auto* m = static_cast<Meddler*>(user);
    ++m->runs;
    switch (m->action) {
        case 1:
            event_timer_cancel(m->other);
            break;
        case 2:
            event_timer_delete(m->other);
            break;
        case 3:
            event_timer_delete(t);
            break;
        case 4:
            EXPECT_EQ(event_timer_arm(t, Ms(0)), SdkError::SUCCESS);
            break;
    }
}

TEST_F(EventLoopTest, AHandlerCancellingOrDeletingAnotherDueTimerStopsItInThatPass) {
    for (int action : {1, 2}) {
        Meddler victim, first;
        EventTimer* tv = newTimer(OnMeddle, &victim);
        EventTimer* tf = newTimer(OnMeddle, &first);
        first.other = tv;
        first.action = action;
        EXPECT_EQ(event_timer_arm(tf, Ms(5)), SdkError::SUCCESS);
        EXPECT_EQ(event_timer_arm(tv, Ms(5)),
                  SdkError::SUCCESS);  // same deadline, armed later: would run right after
        clock.advanceMs(5);
        dispatch();
        EXPECT_EQ(first.runs, 1);
        EXPECT_EQ(victim.runs, 0) << "action " << action;
        if (action == 1) event_timer_delete(tv);
        event_timer_delete(tf);
    }
}

TEST_F(EventLoopTest, ATimerMayDeleteItselfOrReArmItselfWithoutRunningTwiceInOnePass) {
    Meddler self, again;
    self.action = 3;
    again.action = 4;
    EventTimer* ts = newTimer(OnMeddle, &self);
    EventTimer* ta = newTimer(OnMeddle, &again);
    EXPECT_EQ(event_timer_arm(ts, Ms(1)), SdkError::SUCCESS);
    EXPECT_EQ(event_timer_arm(ta, Ms(1)), SdkError::SUCCESS);
    clock.advanceMs(1);
    dispatch();  // under ASan a use of the deleted timer would show here
    EXPECT_EQ(self.runs, 1);
    EXPECT_EQ(again.runs, 1);  // re-armed for "now", but only the next pass runs it
    EXPECT_EQ(waitAfterPrepare(), 0);
    dispatch();
    EXPECT_EQ(again.runs, 2);
    event_timer_delete(ta);
}

// Sockets: dispatch follows the ready sets it is given, read set first, and registrations
// made or removed by handlers take effect at once.
struct SocketLog {
    std::vector<std::string>* log;
    std::string name;
    EventLoop* loop;
    int removeFd = -1;
    SocketReadiness removeWhat = SocketReadiness::Read;
};
void OnSocket(EventLoop*, int, void* user) {
    auto* s = static_cast<SocketLog*>(user);
    s->log->push_back(s->name);
    if (s->removeFd >= 0)
        IgnoreResult(event_loop_remove_socket(s->loop, s->removeFd, s->removeWhat),
                     "the socket may be unwatched already");
}

TEST_F(EventLoopTest, ReadyReadSocketsRunBeforeWriteSocketsAndARemovedSocketIsNotCalled) {
    // Descriptor numbers only: dispatch takes readiness from the sets it is given.
    SocketLog r1{&fired, "r1", loop}, r2{&fired, "r2", loop}, w1{&fired, "w1", loop};
    r1.removeFd = 12;  // r1 removes w1's registration
    r1.removeWhat = SocketReadiness::Write;
    ASSERT_EQ(event_loop_add_socket(loop, 10, SocketReadiness::Read, OnSocket, &r1),
              SdkError::SUCCESS);
    ASSERT_EQ(event_loop_add_socket(loop, 11, SocketReadiness::Read, OnSocket, &r2),
              SdkError::SUCCESS);
    ASSERT_EQ(event_loop_add_socket(loop, 12, SocketReadiness::Write, OnSocket, &w1),
              SdkError::SUCCESS);
    SocketSets ready;
    ready.write.add(12);
    ready.read.add(11);
    ready.read.add(10);
    ready.read.add(99);  // not ours: ignored
    ASSERT_EQ(event_loop_dispatch(loop, &ready), SdkError::SUCCESS);
    EXPECT_EQ(fired, (std::vector<std::string>{"r2", "r1"}));
    EXPECT_EQ(event_loop_socket_count(loop, SocketReadiness::Write), 0u);
    IgnoreResult(event_loop_remove_socket(loop, 10, SocketReadiness::Read),
                 "the socket may be unwatched already");
    IgnoreResult(event_loop_remove_socket(loop, 11, SocketReadiness::Read),
                 "the socket may be unwatched already");
}

// A socket removed and a new one registered under the same number within one dispatch does not
// inherit the old socket's readiness.
struct Replacer {
    EventLoop* loop;
    SocketLog* replacement;
};
void OnReplace(EventLoop*, int fd, void* user) {
    auto* r = static_cast<Replacer*>(user);
    IgnoreResult(event_loop_remove_socket(r->loop, fd, SocketReadiness::Read),
                 "the socket may be unwatched already");
    EXPECT_EQ(event_loop_add_socket(r->loop, 20, SocketReadiness::Read, OnSocket, r->replacement),
              SdkError::SUCCESS);
}

TEST_F(EventLoopTest, ASocketRegisteredDuringADispatchWaitsForTheNextPass) {
    SocketLog fresh{&fired, "fresh", loop};
    Replacer rep{loop, &fresh};
    ASSERT_EQ(event_loop_add_socket(loop, 19, SocketReadiness::Read, OnReplace, &rep),
              SdkError::SUCCESS);
    SocketSets ready;
    ready.read.add(19);
    ready.read.add(20);  // the new registration's number, seen ready in this pass
    ASSERT_EQ(event_loop_dispatch(loop, &ready), SdkError::SUCCESS);
    EXPECT_TRUE(fired.empty());
    ASSERT_EQ(event_loop_dispatch(loop, &ready), SdkError::SUCCESS);
    EXPECT_EQ(fired, (std::vector<std::string>{"fresh"}));
    IgnoreResult(event_loop_remove_socket(loop, 20, SocketReadiness::Read),
                 "the socket may be unwatched already");
}

TEST_F(EventLoopTest, RegistrationLimitsAndErrors) {
    SocketLog s{&fired, "s", loop};
    for (int fd = 0; fd < static_cast<int>(kEventLoopMaxSockets); ++fd)
        ASSERT_EQ(event_loop_add_socket(loop, 1000 + fd, SocketReadiness::Read, OnSocket, &s),
                  SdkError::SUCCESS);
    EXPECT_EQ(event_loop_add_socket(loop, 5000, SocketReadiness::Read, OnSocket, &s),
              SdkError::NOBUFS);
    EXPECT_EQ(event_loop_add_socket(loop, 1000, SocketReadiness::Read, OnSocket, &s),
              SdkError::ALREADY);
    // The write set is separate and has its own room.
    EXPECT_EQ(event_loop_add_socket(loop, 1000, SocketReadiness::Write, OnSocket, &s),
              SdkError::SUCCESS);
    EXPECT_EQ(event_loop_add_socket(loop, -1, SocketReadiness::Write, OnSocket, &s),
              SdkError::INVALIDPARAMETER);
    EXPECT_EQ(event_loop_remove_socket(loop, 5000, SocketReadiness::Read), SdkError::NOTFOUND);
    EXPECT_EQ(waitAfterPrepare(), 100000);  // a full read set plus a write socket still fits
}

// Deleting a loop frees what its owners forgot, but says so: in its result, in a warning, and
// in the running total that the fixtures of the loop's users check.
TEST(EventLoopDelete, ReportsWhatWasLeftBehind) {
    struct Case {
        const char* what;
        int timersMade, timersDeleted, socketsAdded, socketsRemoved;
        EventLoopLeftovers expected;
    };
    const Case cases[] = {
        {"everything released", 2, 2, 2, 2, {0, 0}},
        {"a timer and a socket forgotten", 2, 1, 2, 1, {1, 1}},
        {"only sockets forgotten", 0, 0, 3, 0, {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventLoop* loop = nullptr;
        ASSERT_EQ(event_loop_new(&loop), SdkError::SUCCESS);
        for (int i = 0; i < c.timersMade; ++i) {
            EventTimer* timer = nullptr;
            ASSERT_EQ(event_timer_new(
                          loop, [](EventLoop*, EventTimer*, void*) {}, nullptr, &timer),
                      SdkError::SUCCESS);
            EXPECT_EQ(event_timer_arm(timer, EventTime{1, 0}), SdkError::SUCCESS);
            if (i < c.timersDeleted) event_timer_delete(timer);
        }
        for (int fd = 0; fd < c.socketsAdded; ++fd) {
            ASSERT_EQ(
                event_loop_add_socket(
                    loop, 100 + fd, SocketReadiness::Read, [](EventLoop*, int, void*) {}, nullptr),
                SdkError::SUCCESS);
            if (fd < c.socketsRemoved)
                IgnoreResult(event_loop_remove_socket(loop, 100 + fd, SocketReadiness::Read),
                             "the socket may be unwatched already");
        }
        const EventLoopLeftovers before = event_loop_leftovers_total();
        LogCapture log;
        const EventLoopLeftovers left = event_loop_delete(loop);
        EXPECT_EQ(left.timers, c.expected.timers);
        EXPECT_EQ(left.sockets, c.expected.sockets);
        EXPECT_EQ(event_loop_leftovers_total().timers, before.timers + c.expected.timers);
        EXPECT_EQ(event_loop_leftovers_total().sockets, before.sockets + c.expected.sockets);
        EXPECT_EQ(log.text().find("event_loop_delete:") != std::string::npos, left.any())
            << log.text();
    }
}

}  // namespace
