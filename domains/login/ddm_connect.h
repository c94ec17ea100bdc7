#pragma once

// Joining a Dante domain: the connection procedure that drives the domain handler through
// discovery, identification and login, the logout, the domain choice and the connected query.
// Each takes DanteLock for as long as it works and turns the Dante event loop itself.
#include <atomic>
#include <cstdint>

#include "dante/runtime/event_loop.h"
#include "dante/runtime/sdk_error.h"
#include "domains/login/ddm_connect_request.h"
#include "domains/login/domain_handler_calls.h"

class Clock;

// How long each wait of the procedure may last. The handler bounds its own requests (HTTPS,
// TLS connect); these bounds also hold when a Domain Manager takes the connection and then says
// nothing in a step the handler does not time, such as the first domain list after the link is
// up. A wait that reaches its bound ends the attempt: the handler disconnects, which closes the
// link and stops a request under way.
struct DdmConnectLimits {
    std::uint32_t discoverMs = 20000;
    std::uint32_t identifyMs = 30000;
    std::uint32_t loginMs = 45000;
    // Leaving a connected Domain Manager (before a new login and at logout).
    std::uint32_t disconnectMs = 5000;
};

// The steps of the procedure, for callers that say where it failed.
enum class DdmStep : int {
    None = 0,
    Address,   // handing the address to the handler
    Discover,  // finding the Domain Manager by DNS
    Identify,  // identifying it over HTTPS
    Identity,  // reading its key fingerprint
    Login,     // logging in, the link and the first domain list
};
// "address", "discover", ...; "" for None.
const char* DdmStepName(DdmStep step);

// Where the procedure writes its trace lines (each ends with "\n").
using DdmTraceFn = void (*)(void* user, const char* line);

struct DdmProcedureOptions {
    DdmConnectLimits limits;
    // Cleared by another thread to give up (see ddm_connect_stop); null: never cleared.
    const std::atomic<int>* keepGoing = nullptr;
    // Null: standard output.
    DdmTraceFn trace = nullptr;
    void* traceUser = nullptr;
    Clock* clock = nullptr;  // null: the system clock
    // When given: the step the procedure failed in (None when it succeeded).
    DdmStep* failedStep = nullptr;
    // When given: the error the handler raised in the failed step (POLICY for refused
    // credentials, ACCES for an untrusted server...), SUCCESS when it raised none
    // (see ddm_failure.h).
    SdkError* handlerError = nullptr;
};

// The handler the procedure drives and the loop whose passes move it on.
struct DdmTarget {
    const DomainHandlerCalls* calls = nullptr;
    void* handler = nullptr;
    EventLoop* loop = nullptr;
};

// The program's handler and loop (those of DanteContext); calls null when the build or the
// start-up made no domain handler. Call with DanteLock held.
DdmTarget ProgramDdmTarget();

// The whole procedure on the program's handler: takes DanteLock (no time limit), leaves a
// connected Domain Manager first, runs the steps, releases the lock. SUCCESS once connected,
// or once identified when no user name or password was given; otherwise the failing step's
// error (the trace says which step). NOTINITIALISED without a domain handler.
SdkError connect_domain_manager(const char16_t* host, const char16_t* userName,
                                const char16_t* password, std::uint16_t port);
SdkError connect_domain_manager_with(const DdmConnectRequest& request,
                                     const DdmProcedureOptions& options);

// The steps alone, on any handler; the caller holds DanteLock.
SdkError RunDdmConnectSteps(const DdmTarget& target, const DdmConnectRequest& request,
                            const DdmProcedureOptions& options);

// Turns the target's loop while its handler's public state lies in [low, high], at most
// `limitMs`. The caller holds DanteLock.
void WaitWhileDdmState(const DdmTarget& target, int low, int high, std::uint32_t limitMs);

// SUCCESS when the handler is connected (domain list active), else NOTCONN.
SdkError is_ddm_connected();
// Leaves a connected Domain Manager and turns the loop until the handler is no longer
// connected (bounded by `limits.disconnectMs`).
SdkError disconnect_domain_manager();
SdkError disconnect_domain_manager_with(const DdmConnectLimits& limits);
// Makes the domain of that number current. INVALIDSTATE when not connected, NOTFOUND when no
// domain has the number.
SdkError select_domain(std::uint16_t number);

// Clears `keepGoing` and wakes the Dante loop so that a procedure waiting on it gives up at
// once instead of after its current pass. Any thread.
void ddm_connect_stop(std::atomic<int>* keepGoing);
