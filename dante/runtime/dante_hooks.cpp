/*
 * Keeps the three main-window hooks and the two plug-in operation tables in process-wide storage.
 * Setters replace a hook and its window together under one mutex. Callers copy both under that
 * mutex, release it and then call the copy, so a slow hook holds up neither setters nor other
 * callers. Each plug-in table is one atomic pointer, stored by its register call and read back by
 * RegisteredManagerOps and RegisteredDomainOps.
 */
#include <atomic>
#include <mutex>

#include "dante/runtime/dante_plugins.h"
#include "dante/runtime/dante_runtime.h"

namespace {

// Hooks are installed by the main window and called from passes on any thread, so they are
// read and written under a mutex and called outside it (a hook may take its time).
struct Hooks {
    std::mutex m;
    DanteDomainHook domain = nullptr;
    void* domainWindow = nullptr;
    DanteOptionsHook options = nullptr;
    void* optionsWindow = nullptr;
    DanteStateHook state = nullptr;
    void* stateWindow = nullptr;
};

// A function-local static is built on the first call, and the language guards that construction,
// so every thread gets the same constructed instance.
Hooks& TheHooks() {
    static Hooks hooks;
    return hooks;
}

std::atomic<const DanteManagerOps*> gManagerOps{nullptr};
std::atomic<const DanteDomainOps*> gDomainOps{nullptr};

}  // namespace

void dante_set_domain_hook(DanteDomainHook fn, void* window) {
    Hooks& h = TheHooks();
    std::lock_guard<std::mutex> lk(h.m);
    h.domain = fn;
    h.domainWindow = window;
}

void dante_set_options_hook(DanteOptionsHook fn, void* window) {
    Hooks& h = TheHooks();
    std::lock_guard<std::mutex> lk(h.m);
    h.options = fn;
    h.optionsWindow = window;
}

void dante_set_state_hook(DanteStateHook fn, void* window) {
    Hooks& h = TheHooks();
    std::lock_guard<std::mutex> lk(h.m);
    h.state = fn;
    h.stateWindow = window;
}

void dante_call_domain_hook(const void* domainEvent) {
    Hooks& h = TheHooks();
    // Function and window are copied together, so a call never pairs one setter's function with
    // another setter's window. A hook replaced after the unlock may still be called once more with
    // the old pair.
    std::unique_lock<std::mutex> lk(h.m);
    const DanteDomainHook fn = h.domain;
    void* window = h.domainWindow;
    lk.unlock();
    if (fn) fn(window, domainEvent);
}

void dante_call_options_hook(void* managerClient, const void* options) {
    Hooks& h = TheHooks();
    std::unique_lock<std::mutex> lk(h.m);
    const DanteOptionsHook fn = h.options;
    void* window = h.optionsWindow;
    lk.unlock();
    if (fn) fn(window, managerClient, options);
}

void dante_call_state_hook(const void* managerState) {
    Hooks& h = TheHooks();
    std::unique_lock<std::mutex> lk(h.m);
    const DanteStateHook fn = h.state;
    void* window = h.stateWindow;
    lk.unlock();
    if (fn) fn(window, managerState);
}

// There is no lock here: the pointer is stored atomically, but the table is not copied, so it must
// stay valid while it is registered.
void dante_register_manager(const DanteManagerOps* ops) {
    gManagerOps.store(ops);
}
void dante_register_domain(const DanteDomainOps* ops) {
    gDomainOps.store(ops);
}
const DanteManagerOps* RegisteredManagerOps() {
    return gManagerOps.load();
}
const DanteDomainOps* RegisteredDomainOps() {
    return gDomainOps.load();
}
