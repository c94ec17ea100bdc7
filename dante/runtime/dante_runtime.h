#pragma once

#include <cstdint>

#include "dante/runtime/event_loop.h"
#include "dante/runtime/sdk_error.h"

class Clock;

// The process-wide Dante objects: DanteContext (runtime, EventLoop, domain handler), DanteLock,
// the manager client, SocketThread and the three hooks through which Dante events reach the
// main window.
//
// Every use of DanteContext and of anything created from it, and every pass of its EventLoop,
// happens with DanteLock held. Callbacks and hooks run inside passes, hence with the lock held,
// on whichever thread made the pass.

struct DanteRuntime;
struct DanteContext;

// ---------------------------------------------------------------------------------------------
// DanteLock: a recursive lock with timed waits. A thread that has to wait for it wakes the pass
// the holder (usually SocketThread) may be blocked in, so the lock changes hands within
// microseconds instead of after the pass's 100 ms. SocketThread also steps aside while another
// thread waits.
//
// Until startDante has created it, every wait fails at once.

inline constexpr std::uint32_t kDanteLockForever = 0xFFFFFFFFu;

// True when the lock was obtained within `timeoutMs` (kDanteLockForever: no limit).
bool dante_lock_acquire(std::uint32_t timeoutMs);
void dante_lock_release();
// True when the calling thread holds DanteLock.
bool dante_lock_held_by_me();

// Holds DanteLock for a scope; check `held()` before touching anything.
class DanteLockGuard {
  public:
    explicit DanteLockGuard(std::uint32_t timeoutMs) : held_(dante_lock_acquire(timeoutMs)) {}
    ~DanteLockGuard() {
        if (held_) dante_lock_release();
    }
    DanteLockGuard(const DanteLockGuard&) = delete;
    DanteLockGuard& operator=(const DanteLockGuard&) = delete;
    bool held() const { return held_; }

  private:
    bool held_;
};

// ---------------------------------------------------------------------------------------------
// DanteContext

// The context startDante made; null before startDante, after a failed start-up and after
// stopDante. Every user must check it (with DanteLock held) and fail cleanly when it is null.
DanteContext* dante_context();

// A context of one's own (tests, tools): platform start-up, runtime with its domain facility
// (when a domain plug-in is registered), EventLoop and domain handler. startDante uses the same.
SdkError dante_context_new(DanteContext** out);
void dante_context_delete(DanteContext* ctx);

// Accessors; each returns null for a null context.
DanteRuntime* dante_context_runtime(DanteContext* ctx);
EventLoop* dante_context_event_loop(DanteContext* ctx);
void* dante_context_domain_handler(DanteContext* ctx);

// The runtime: the EventLoop and the domain facility that ConMon clients, browses and the
// manager client register with (null when the build has no domain plug-in).
EventLoop* dante_runtime_event_loop(DanteRuntime* rt);
void* dante_runtime_domain_facility(DanteRuntime* rt);
// The context the runtime belongs to.
DanteContext* dante_runtime_context(DanteRuntime* rt);

// ---------------------------------------------------------------------------------------------
// Hooks, installed by the main window before startDante. An absent hook is not called.
// `window` is the main window's handle, passed back unchanged.

using DanteDomainHook = void (*)(void* window, const void* domainEvent);
using DanteOptionsHook = void (*)(void* window, void* managerClient, const void* options);
using DanteStateHook = void (*)(void* window, const void* managerState);

void dante_set_domain_hook(DanteDomainHook fn, void* window);
void dante_set_options_hook(DanteOptionsHook fn, void* window);
void dante_set_state_hook(DanteStateHook fn, void* window);

// Called by the domain handler's event callback and by the manager client's event callback.
void dante_call_domain_hook(const void* domainEvent);
void dante_call_options_hook(void* managerClient, const void* options);
void dante_call_state_hook(const void* managerState);

// ---------------------------------------------------------------------------------------------
// Plug-ins: the manager client and the domain side are separate modules. Each hands its
// operations to the runtime with a register call made by the program before startDante; a
// build without them runs without a network list or domains. Every operation runs with
// DanteLock held.

struct DanteManagerOps {
    // cmm_client_new: null when the client cannot be created.
    void* (*create)(DanteContext* ctx);
    // cmm_client_init with the application name.
    SdkError (*init)(void* client, const char* appName);
    // Installs onManagerEvent, which calls dante_call_options_hook / dante_call_state_hook.
    void (*installEventCallback)(void* client);
    // cmm_client_connect
    SdkError (*connect)(void* client);
    // cmm_client_disconnect
    SdkError (*disconnect)(void* client);
    // 0 disconnected, 1 connecting, 2 connected.
    int (*state)(void* client);
    // cmm_client_destroy followed by cmm_client_delete.
    void (*destroy)(void* client);
};

struct DanteDomainOps {
    // Builds the runtime's domain facility (consumer registry, router, domain services);
    // optional.
    SdkError (*createFacility)(DanteRuntime* rt, void** facility);
    void (*deleteFacility)(void* facility);
    // dante_domain_handler_new with the context.
    SdkError (*createHandler)(DanteContext* ctx, void** handler);
    // Installs the handler's event callback, which calls dante_call_domain_hook.
    void (*installEventCallback)(void* handler);
    void (*deleteHandler)(void* handler);
};

// Pass null to unregister. The tables must outlive their use.
void dante_register_manager(const DanteManagerOps* ops);
void dante_register_domain(const DanteDomainOps* ops);

// The manager client startDante created (null without one).
void* dante_manager_client();

// ---------------------------------------------------------------------------------------------
// Start and stop

inline constexpr const char* kDanteAppName = "Reflasher";
// How long startDante waits for the manager service to answer before it goes on without the
// network list (the manager client stays and may still connect later).
inline constexpr std::uint32_t kDanteManagerWaitMs = 3000;

struct DanteStartOptions {
    Clock* clock = nullptr;  // null: the system clock
    std::uint32_t managerWaitMs = kDanteManagerWaitMs;
};

// 1 on success, 0 on failure (then DanteContext stays null and the program has no Dante
// facilities). Called once from the main window's initialisation.
int startDante();
int startDanteWith(const DanteStartOptions& options);
// Stops SocketThread (returns only after it ended), disconnects and releases the manager client
// and releases DanteContext. Safe when startDante failed or never ran.
void stopDante();

// True while SocketThread runs.
bool dante_socket_thread_running();
