/*
 * Tests start-up and shutdown of the Dante runtime against scripted manager and domain plug-ins.
 * SetUp registers the ops tables and the options and state hooks. Each test then calls startDante
 * or startDanteWith, and TearDown stops the runtime, checks the event loop for leftovers and
 * unregisters everything. Every op records its name in the shared Script through gScript, so tests
 * compare whole call sequences. The connect op arms a timer whose OnConnected callback plays the
 * manager's answer, and the hooks it fires are logged with their thread and whether DanteLock was
 * held.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dante/runtime/dante_runtime.h"
#include "loop_leak_check.h"
#include "platform/clock.h"
#include "tests/common/log_capture.h"

namespace {

using Steady = std::chrono::steady_clock;

// Stand-ins for the manager client and the domain side, scripted by the fixture. They record
// every call so the tests can check the order startDante and stopDante take their steps in.
struct Script {
    // Guards calls, because records can come from a SocketThread pass while the test thread reads
    // them.
    std::mutex m;
    std::vector<std::string> calls;
    void record(const std::string& s) {
        std::lock_guard<std::mutex> lk(m);
        calls.push_back(s);
    }
    // Returns a copy taken under the lock, so callers compare it without holding the mutex.
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lk(m);
        return calls;
    }

    bool failCreate = false;
    SdkError initResult = SdkError::SUCCESS;
    SdkError connectResult = SdkError::SUCCESS;
    int connectAfterMs = 20;  // -1: the manager never answers
    // Set by the lambdas to 0 (disconnected), 1 (connect issued) and 2 (answered), and returned by
    // the state op. It is atomic because OnConnected writes it on the loop's thread while tests
    // read it.
    std::atomic<int> state{0};
    // Made, unarmed, by the create op on the context's event loop; armed by connect; deleted by
    // destroy.
    EventTimer* connectTimer = nullptr;
    int options = 42;  // what the options hook receives
    // Only the addresses of handler and facility matter: the domain ops hand them out so tests can
    // compare pointers.
    int handler = 0;   // the domain handler object
    int facility = 0;
};

// The lambdas dereference this without a check, so ops may only run between SetUp and TearDown.
Script* gScript = nullptr;  // the running test's script (the ops tables have no user pointer)

// Sets state 2 before calling the options hook and then the state hook, so both hooks see a
// connected manager.
void OnConnected(EventLoop*, EventTimer*, void* client) {
    gScript->state = 2;
    dante_call_options_hook(client, &gScript->options);
    dante_call_state_hook(&gScript->state);
}

// Lambdas in the struct's field order; each records its name so the step order can be checked.
const DanteManagerOps kManagerOps = {
    [](DanteContext* ctx) -> void* {
        gScript->record("create");
        // Returning null before any timer exists makes the failed start skip destroy, as the
        // "create" failure row expects.
        if (gScript->failCreate) return nullptr;
        EXPECT_EQ(event_timer_new(dante_context_event_loop(ctx), OnConnected, gScript,
                                  &gScript->connectTimer),
                  SdkError::SUCCESS);
        // The client pointer is the Script itself; OnOptions and the first test compare against
        // it.
        return gScript;
    },
    [](void*, const char* name) {
        gScript->record(std::string("init:") + name);
        return gScript->initResult;
    },
    [](void*) { gScript->record("callback"); },
    [](void*) {
        gScript->record("connect");
        // On a failing result no timer is armed and state keeps its value; the failed start then
        // calls destroy.
        if (gScript->connectResult == SdkError::SUCCESS) {
            gScript->state = 1;
            // A negative delay leaves the timer unarmed, so the manager never answers until a test
            // arms it. The second EventTime field takes connectAfterMs times 1000, so the default
            // 20 becomes {0, 20000}.
            if (gScript->connectAfterMs >= 0) {
                EXPECT_EQ(event_timer_arm(gScript->connectTimer,
                                          EventTime{0, gScript->connectAfterMs * 1000}),
                          SdkError::SUCCESS);
            }
        }
        return gScript->connectResult;
    },
    [](void*) {
        gScript->record("disconnect");
        gScript->state = 0;
        return SdkError::SUCCESS;
    },
    [](void*) { return gScript->state.load(); },
    [](void*) {
        // Deletes the timer made in create and clears the pointer so no stale timer outlives the
        // client.
        gScript->record("destroy");
        event_timer_delete(gScript->connectTimer);
        gScript->connectTimer = nullptr;
    },
};

// Facility and handler ops hand out addresses of Script fields and record each creation and
// deletion.
const DanteDomainOps kDomainOps = {
    [](DanteRuntime*, void** facility) {
        gScript->record("facility");
        *facility = &gScript->facility;
        return SdkError::SUCCESS;
    },
    [](void*) { gScript->record("delete facility"); },
    [](DanteContext*, void** handler) {
        gScript->record("handler");
        *handler = &gScript->handler;
        return SdkError::SUCCESS;
    },
    [](void*) { gScript->record("handler callback"); },
    [](void*) { gScript->record("delete handler"); },
};

// One hook invocation: the thread it ran on, whether that thread held DanteLock, and the pointer
// passed in.
struct HookCall {
    std::thread::id thread;
    bool lockHeld;
    const void* what;
};

class DanteStartTest : public ::testing::Test {
  protected:
    // Passes `this` as the hooks' user pointer; the callbacks receive it as window and cast it
    // back.
    void SetUp() override {
        gScript = &script;
        dante_register_manager(&kManagerOps);
        dante_register_domain(&kDomainOps);
        dante_set_options_hook(OnOptions, this);
        dante_set_state_hook(OnState, this);
    }
    // stopDante runs first so no SocketThread pass can call a hook into a fixture being torn down.
    // The leak check comes before the plug-ins and hooks are unregistered.
    void TearDown() override {
        stopDante();
        leaks.Check();
        dante_set_options_hook(nullptr, nullptr);
        dante_set_state_hook(nullptr, nullptr);
        dante_register_manager(nullptr);
        dante_register_domain(nullptr);
        gScript = nullptr;
    }
    // Runs on whichever thread runs the pass, so the list is appended under hookMutex.
    static void OnOptions(void* window, void* client, const void* options) {
        auto* self = static_cast<DanteStartTest*>(window);
        EXPECT_EQ(client, gScript);
        std::lock_guard<std::mutex> lk(self->hookMutex);
        self->optionsCalls.push_back(
            {std::this_thread::get_id(), dante_lock_held_by_me(), options});
    }
    static void OnState(void* window, const void* state) {
        auto* self = static_cast<DanteStartTest*>(window);
        std::lock_guard<std::mutex> lk(self->hookMutex);
        self->stateCalls.push_back({std::this_thread::get_id(), dante_lock_held_by_me(), state});
    }
    std::vector<std::string> callsWithoutState() { return script.snapshot(); }
    // Takes hookMutex because SocketThread may append while the test polls.
    std::size_t optionsCallCount() {
        std::lock_guard<std::mutex> lk(hookMutex);
        return optionsCalls.size();
    }

    Script script;
    std::mutex hookMutex;
    std::vector<HookCall> optionsCalls, stateCalls;
    // Checked in TearDown; a test that leaves a timer behind on purpose replaces it.
    LoopLeakCheck leaks;
};

TEST_F(DanteStartTest, StartTakesItsStepsInOrderAndWaitsUntilTheManagerIsConnected) {
    // A return of 1 comes only after the manager reached state 2, checked on the next line. The
    // domain handler and facility are set up before the manager is created.
    ASSERT_EQ(startDante(), 1);
    EXPECT_EQ(script.state.load(), 2);
    EXPECT_EQ(callsWithoutState(),
              (std::vector<std::string>{"facility", "handler", "handler callback", "create",
                                        "init:Reflasher", "callback", "connect"}));
    ASSERT_NE(dante_context(), nullptr);
    EXPECT_EQ(dante_context_domain_handler(dante_context()), &script.handler);
    EXPECT_EQ(dante_runtime_domain_facility(dante_context_runtime(dante_context())),
              &script.facility);
    EXPECT_EQ(dante_manager_client(), &script);
    EXPECT_TRUE(dante_socket_thread_running());
    // The hooks ran inside the start-up's own passes, on this thread, with DanteLock held.
    ASSERT_EQ(optionsCalls.size(), 1u);
    EXPECT_EQ(optionsCalls[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(optionsCalls[0].lockHeld);
    EXPECT_EQ(optionsCalls[0].what, &script.options);
    ASSERT_EQ(stateCalls.size(), 1u);
    EXPECT_FALSE(dante_lock_held_by_me());  // given back at the end of start-up

    stopDante();
    EXPECT_FALSE(dante_socket_thread_running());
    EXPECT_EQ(dante_context(), nullptr);
    EXPECT_EQ(dante_manager_client(), nullptr);
    const auto calls = callsWithoutState();
    // Shutdown undoes start-up in reverse: the manager is disconnected and destroyed before the
    // handler and facility are deleted.
    EXPECT_EQ(
        std::vector<std::string>(calls.end() - 4, calls.end()),
        (std::vector<std::string>{"disconnect", "destroy", "delete handler", "delete facility"}));
}

// Without a manager service the start-up gives up waiting (the program must show its window)
// and goes on; a manager that answers later still fills the network list, through the passes
// of SocketThread.
TEST_F(DanteStartTest, AnAbsentManagerServiceDelaysTheStartOnlyForTheBound) {
    // The connect timer stays unarmed, so startDante has to give up waiting.
    script.connectAfterMs = -1;
    // Because each look adds a second, the 3000 ms bound runs out after about three looks, which
    // keeps the real wait well under the two seconds checked below.
    FakeClock clock(0, 1000);  // every look at the clock is a second later
    DanteStartOptions options;
    options.clock = &clock;
    std::string err;
    const auto t0 = Steady::now();
    {
        // Captures the log only while startDanteWith runs, so the bound-exceeded message can be
        // searched.
        LogCapture log;
        ASSERT_EQ(startDanteWith(options), 1);
        err = log.text();
    }
    const auto took = Steady::now() - t0;
    EXPECT_NE(err.find("startDante: the ConMon manager service did not answer within 3000 ms"),
              std::string::npos)
        << err;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_TRUE(dante_socket_thread_running());
    // State stays 1 (connect issued, no answer), and no options hook ran.
    EXPECT_EQ(script.state.load(), 1);
    EXPECT_EQ(optionsCallCount(), 0u);

    {
        // The timer is armed under DanteLock, as other loop work in these tests is. The answer
        // then arrives through a later SocketThread pass.
        DanteLockGuard lock(1000);
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(event_timer_arm(script.connectTimer, EventTime{0, 10000}), SdkError::SUCCESS);
    }
    // Polls for up to five seconds for the late answer to reach the options hook.
    const auto deadline = Steady::now() + std::chrono::seconds(5);
    while (optionsCallCount() == 0 && Steady::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(optionsCallCount(), 1u);
    // Holds hookMutex while reading the record that SocketThread wrote.
    std::lock_guard<std::mutex> lk(hookMutex);
    EXPECT_NE(optionsCalls[0].thread, std::this_thread::get_id());  // SocketThread's pass
    EXPECT_TRUE(optionsCalls[0].lockHeld);
}

// name becomes the test-name suffix; calls is the exact sequence expected from the failed start.
struct FailureCase {
    const char* name;
    bool failCreate;
    SdkError init;
    SdkError connect;
    std::vector<std::string> calls;
};

class DanteStartFailure : public DanteStartTest,
                          public ::testing::WithParamInterface<FailureCase> {};

// A failed start leaves no context and no thread; later users find DanteLock working and the
// context absent, and stopDante has nothing to do.
TEST_P(DanteStartFailure, LeavesACleanFailureBehind) {
    const FailureCase& p = GetParam();
    script.failCreate = p.failCreate;
    script.initResult = p.init;
    script.connectResult = p.connect;
    // Captures stderr only to keep the failure messages out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(startDante(), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(callsWithoutState(), p.calls);
    EXPECT_EQ(dante_context(), nullptr);
    EXPECT_EQ(dante_manager_client(), nullptr);
    EXPECT_FALSE(dante_socket_thread_running());
    {
        std::thread user([] {
            // Runs on a separate thread with timeout 0, so a lock still owned by the test thread
            // would leave held() false.
            DanteLockGuard lock(0);  // not left held by the failed start
            EXPECT_TRUE(lock.held());
            // With no context, the event-loop lookup on it gives null.
            EXPECT_EQ(dante_context_event_loop(dante_context()), nullptr);
        });
        user.join();
    }
    stopDante();
    // stopDante after a failed start adds no calls.
    EXPECT_EQ(callsWithoutState(), p.calls);
}

const std::vector<std::string> kBeforeManager = {"facility", "handler", "handler callback",
                                                 "create"};

// Each row fails one manager step. The expected lists show every completed step undone in reverse:
// destroy appears only after create succeeded, and both lists end by deleting the handler and then
// the facility.
INSTANTIATE_TEST_SUITE_P(
    Steps, DanteStartFailure,
    ::testing::Values(
        FailureCase{"create",
                    true,
                    SdkError::SUCCESS,
                    SdkError::SUCCESS,
                    {"facility", "handler", "handler callback", "create", "delete handler",
                     "delete facility"}},
        FailureCase{"init",
                    false,
                    SdkError::ADDRINUSE,
                    SdkError::SUCCESS,
                    {"facility", "handler", "handler callback", "create", "init:Reflasher",
                     "destroy", "delete handler", "delete facility"}},
        FailureCase{"connect",
                    false,
                    SdkError::SUCCESS,
                    SdkError::NOBUFS,
                    {"facility", "handler", "handler callback", "create", "init:Reflasher",
                     "callback", "connect", "destroy", "delete handler", "delete facility"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Passes in SocketThread that take their time; once stopDante returns none may run any more.
struct Busy {
    std::atomic<int> runs{0};
};
// The 5 ms sleep makes a pass likely to be running when stopDante is called.
void OnBusy(EventLoop*, EventTimer*, void* user) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ++static_cast<Busy*>(user)->runs;
}

TEST_F(DanteStartTest, StopReturnsOnlyAfterSocketThreadHasEnded) {
    ASSERT_EQ(startDante(), 1);
    Busy busy;
    {
        DanteLockGuard lock(1000);
        ASSERT_TRUE(lock.held());
        EventTimer* t = nullptr;
        ASSERT_EQ(event_timer_new(dante_context_event_loop(dante_context()), OnBusy, &busy, &t),
                  SdkError::SUCCESS);
        // A repeating timer that is never deleted here, so it is still in the loop when the loop
        // is freed.
        EXPECT_EQ(event_timer_arm_repeating(t, EventTime{0, 1000}),
                  SdkError::SUCCESS);  // released with the loop
    }
    const auto deadline = Steady::now() + std::chrono::seconds(5);
    while (busy.runs < 3 && Steady::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(busy.runs.load(), 3);
    // Leftover counts before the stop, so the one extra timer can be told apart.
    const EventLoopLeftovers leftBefore = event_loop_leftovers_total();
    stopDante();
    EXPECT_FALSE(dante_socket_thread_running());
    // Any run after stopDante returned would raise the count during the 30 ms wait.
    const int after = busy.runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(busy.runs.load(), after);
    // The busy timer was left to the loop on purpose: freed with it, and counted.
    EXPECT_EQ(event_loop_leftovers_total().timers, leftBefore.timers + 1);
    // A fresh check, so TearDown does not report the leftover timer this test expects.
    leaks = LoopLeakCheck();
}

// With both plug-in tables unregistered, the runtime still starts, with no handler and no client.
// A second start returns 0 with "already started", and the Script stays empty because no op ran.
TEST_F(DanteStartTest, WithoutPlugInsTheRuntimeStillRunsAndStartsOnlyOnce) {
    dante_register_manager(nullptr);
    dante_register_domain(nullptr);
    ASSERT_EQ(startDante(), 1);
    EXPECT_TRUE(dante_socket_thread_running());
    EXPECT_EQ(dante_context_domain_handler(dante_context()), nullptr);
    EXPECT_EQ(dante_manager_client(), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(startDante(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "startDante: already started\n");
    EXPECT_TRUE(script.snapshot().empty());
}

// A thread asking for DanteLock while SocketThread idles gets it within far less than a pass.
TEST_F(DanteStartTest, DanteLockChangesHandsQuicklyWhileSocketThreadIdles) {
    ASSERT_EQ(startDante(), 1);
    // Wait times in microseconds, one for each of the nine rounds.
    std::vector<std::int64_t> waits;
    for (int i = 0; i < 9; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(7));  // land inside a pass
        const auto t0 = Steady::now();
        ASSERT_TRUE(dante_lock_acquire(kDanteLockForever));
        waits.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - t0).count());
        dante_lock_release();
    }
    std::sort(waits.begin(), waits.end());
    // The median of the nine sorted waits, index 4, must stay under 20000 us.
    EXPECT_LT(waits[waits.size() / 2], 20000) << "median wait in us";
}

}  // namespace
