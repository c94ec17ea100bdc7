/*
 * Public entry points that drive the program's domain handler. Each takes DanteLock with no time
 * limit and works through the handler's call table. Connect turns UTF-16 texts into a request and
 * runs the procedure's steps; the query, disconnect and domain choice make single calls; stop only
 * clears a flag and wakes the loop, so any thread may use it.
 */
#include "domains/login/ddm_connect.h"

#include "dante/runtime/dante_runtime.h"

namespace {

// All three of calls, handler and loop must be set. Otherwise callers report NOTINITIALISED, or
// NOTCONN for the query.
bool Usable(const DdmTarget& t) {
    return t.calls && t.handler && t.loop;
}

}  // namespace

SdkError connect_domain_manager_with(const DdmConnectRequest& request,
                                     const DdmProcedureOptions& options) {
    DanteLockGuard lock(kDanteLockForever);
    // A lock that could not be taken means there is no runtime to work on.
    if (!lock.held()) return SdkError::NOTINITIALISED;
    return RunDdmConnectSteps(ProgramDdmTarget(), request, options);
}

SdkError connect_domain_manager(const char16_t* host, const char16_t* userName,
                                const char16_t* password, std::uint16_t port) {
    // Null texts become empty strings; an empty user name or password makes the procedure stop
    // once the server is identified.
    const DdmConnectRequest request = MakeDdmConnectRequest(
        host ? host : u"", userName ? userName : u"", password ? password : u"", port);
    return connect_domain_manager_with(request, DdmProcedureOptions{});
}

SdkError is_ddm_connected() {
    DanteLockGuard lock(kDanteLockForever);
    if (!lock.held()) return SdkError::NOTCONN;
    const DdmTarget t = ProgramDdmTarget();
    if (!Usable(t)) return SdkError::NOTCONN;
    return t.calls->publicState(t.handler) == kDomainConnected ? SdkError::SUCCESS
                                                               : SdkError::NOTCONN;
}

SdkError disconnect_domain_manager_with(const DdmConnectLimits& limits) {
    DanteLockGuard lock(kDanteLockForever);
    if (!lock.held()) return SdkError::NOTINITIALISED;
    const DdmTarget t = ProgramDdmTarget();
    if (!Usable(t)) return SdkError::NOTINITIALISED;
    // Anything short of connected counts as already left, so no disconnect is sent.
    if (t.calls->publicState(t.handler) != kDomainConnected) return SdkError::SUCCESS;
    const SdkError e = t.calls->disconnect(t.handler);
    // The disconnect's own result is returned whether or not the wait saw the state change within
    // disconnectMs.
    WaitWhileDdmState(t, kDomainConnected, kDomainConnected, limits.disconnectMs);
    return e;
}

SdkError disconnect_domain_manager() {
    return disconnect_domain_manager_with(DdmConnectLimits{});
}

SdkError select_domain(std::uint16_t number) {
    DanteLockGuard lock(kDanteLockForever);
    if (!lock.held()) return SdkError::NOTINITIALISED;
    const DdmTarget t = ProgramDdmTarget();
    if (!Usable(t)) return SdkError::NOTINITIALISED;
    return t.calls->setCurrentDomain(t.handler, number);
}

void ddm_connect_stop(std::atomic<int>* keepGoing) {
    if (keepGoing) keepGoing->store(0);
    // Waking the loop ends the current pass early, so the waiting procedure checks the cleared
    // flag at once.
    if (DanteContext* ctx = dante_context()) event_loop_wake(dante_context_event_loop(ctx));
}
