#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "common/ignore_result.h"
#include "common/log.h"
#include "dante/runtime/dante_plugins.h"
#include "dante/runtime/dante_runtime.h"
#include "dante/runtime/handover_lock.h"
#include "platform/clock.h"

namespace {

// SocketThread's wait for DanteLock per try.
constexpr std::uint32_t kSocketThreadLockWaitMs = 100;
// stopDante's wait for DanteLock: the workers are gone by then, so anything longer than a
// few passes means a thread still holds the lock, and touching the context would race with it.
constexpr std::uint32_t kStopLockWaitMs = 5000;
// stopDante's passes while the manager client leaves the connected state.
constexpr std::uint32_t kStopManagerWaitMs = 1000;

struct DanteGlobals {
    std::atomic<DanteContext*> context{nullptr};
    void* manager = nullptr;
    const DanteManagerOps* managerOps = nullptr;
    std::thread socketThread;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
};

DanteGlobals& G() {
    static DanteGlobals g;
    return g;
}

void WakeLoop(void* loop) {
    event_loop_wake(static_cast<EventLoop*>(loop));
}

// Keeps the EventLoop turning whenever nobody else makes passes: it takes DanteLock only while
// no other thread holds or wants it, and its pass ends early when one starts to want it.
void SocketThreadMain(EventLoop* loop) {
    pthread_setname_np(pthread_self(), "SocketThread");
    HandoverLock& lock = DanteLockInstance();
    DanteGlobals& g = G();
    while (!g.stop.load()) {
        if (!lock.acquireBackground(kSocketThreadLockWaitMs)) continue;
        if (!g.stop.load())
            IgnoreResult(processOnce(loop),
                         "a failed pass reports itself, and the caller's own bound ends the wait");
        lock.release();
    }
}

void DestroyManager(DanteGlobals& g) {
    if (g.manager && g.managerOps && g.managerOps->destroy) g.managerOps->destroy(g.manager);
    g.manager = nullptr;
    g.managerOps = nullptr;
}

void ReleaseContext(DanteGlobals& g) {
    DanteContext* ctx = g.context.exchange(nullptr);
    DanteLockInstance().setWaker(nullptr, nullptr);
    dante_context_delete(ctx);
}

int FailStart(DanteGlobals& g) {
    DestroyManager(g);
    ReleaseContext(g);
    DanteLockInstance().release();
    return 0;
}

// Waits for the manager client to connect, but not forever: without a manager service the
// program still has to show its window. The client stays and may connect later, which then
// fills the network list through the hooks.
void WaitForManager(DanteGlobals& g, EventLoop* loop, const DanteStartOptions& options) {
    Clock& clock = options.clock ? *options.clock : SystemClock();
    const std::uint32_t start = clock.tickMs();
    while (g.managerOps->state(g.manager) != 2) {
        // The connect request has gone out, so the client is connecting; back at
        // disconnected means the service refused it (nothing listens on its port), and waiting
        // out the bound would only delay the window.
        if (g.managerOps->state(g.manager) == 0) {
            Log(LogLevel::Warning,
                "startDante: the ConMon manager service refused the connection; "
                "going on without the network list\n");
            return;
        }
        if (TickElapsed(start, clock.tickMs()) >= options.managerWaitMs) {
            Log(LogLevel::Warning,
                "startDante: the ConMon manager service did not answer within %u ms; "
                "going on without the network list\n",
                options.managerWaitMs);
            return;
        }
        IgnoreResult(processOnce(loop),
                     "a failed pass reports itself, and the caller's own bound ends the wait");
    }
}

}  // namespace

DanteContext* dante_context() {
    return G().context.load();
}
void* dante_manager_client() {
    return G().manager;
}
bool dante_socket_thread_running() {
    return G().running.load();
}

int startDante() {
    return startDanteWith(DanteStartOptions{});
}

int startDanteWith(const DanteStartOptions& options) {
    DanteGlobals& g = G();
    HandoverLock& lock = DanteLockInstance();
    lock.setAvailable(true);
    lock.acquire(HandoverLock::kForever);
    if (g.context.load()) {
        Log(LogLevel::Error, "startDante: already started\n");
        lock.release();
        return 0;
    }

    DanteContext* ctx = nullptr;
    const SdkError e = dante_context_new(&ctx);
    if (e != SdkError::SUCCESS) {
        Log(LogLevel::Error, "startDante: cannot create the Dante context: %s\n",
            SdkErrorText(e).c_str());
        lock.release();
        return 0;
    }
    g.context.store(ctx);
    EventLoop* loop = dante_context_event_loop(ctx);
    lock.setWaker(WakeLoop, loop);

    // --- The domain handler's events go to the domain hook (the handler itself was made with
    // the context, by the registered domain plug-in) ---
    const DanteDomainOps* domainOps = RegisteredDomainOps();
    void* handler = dante_context_domain_handler(ctx);
    if (handler && domainOps && domainOps->installEventCallback)
        domainOps->installEventCallback(handler);

    // --- The ConMon manager client (network list), from the registered manager plug-in ---
    if (const DanteManagerOps* mops = RegisteredManagerOps()) {
        g.managerOps = mops;
        g.manager = mops->create(ctx);
        if (!g.manager) {
            Log(LogLevel::Error, "startDante: cannot create the ConMon manager client\n");
            return FailStart(g);
        }
        SdkError me = mops->init(g.manager, kDanteAppName);
        if (me == SdkError::SUCCESS) {
            if (mops->installEventCallback) mops->installEventCallback(g.manager);
            me = mops->connect(g.manager);
        }
        if (me != SdkError::SUCCESS) {
            Log(LogLevel::Error, "startDante: cannot start the ConMon manager client: %s\n",
                SdkErrorText(me).c_str());
            return FailStart(g);
        }
        WaitForManager(g, loop, options);
    }

    g.stop.store(false);
    try {
        g.socketThread = std::thread(SocketThreadMain, loop);
    } catch (const std::system_error& err) {
        Log(LogLevel::Error, "startDante: cannot start SocketThread: %s\n", err.what());
        if (g.manager)
            IgnoreResult(g.managerOps->disconnect(g.manager),
                         "a link that is down already has nothing to close");
        return FailStart(g);
    }
    g.running.store(true);
    lock.release();
    return 1;
}

void stopDante() {
    DanteGlobals& g = G();
    if (g.socketThread.joinable()) {
        g.stop.store(true);
        if (DanteContext* ctx = g.context.load()) event_loop_wake(dante_context_event_loop(ctx));
        g.socketThread.join();
        g.running.store(false);
    }
    if (!g.context.load()) return;

    HandoverLock& lock = DanteLockInstance();
    if (!lock.acquire(kStopLockWaitMs)) {
        Log(LogLevel::Error,
            "stopDante: DanteLock is still held by another thread; "
            "leaving the Dante context in place\n");
        return;
    }
    EventLoop* loop = dante_context_event_loop(g.context.load());
    if (g.manager && g.managerOps) {
        IgnoreResult(g.managerOps->disconnect(g.manager),
                     "a link that is down already has nothing to close");
        Clock& clock = SystemClock();
        const std::uint32_t start = clock.tickMs();
        while (g.managerOps->state(g.manager) == 2 &&
               TickElapsed(start, clock.tickMs()) < kStopManagerWaitMs)
            IgnoreResult(processOnce(loop),
                         "a failed pass reports itself, and the caller's own bound ends the wait");
    }
    DestroyManager(g);
    ReleaseContext(g);
    lock.release();
}
