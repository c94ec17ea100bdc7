#pragma once

// dante_domain_handler: the program's one connection to a Dante Domain Manager (or Dante
// Director). It learns the Domain Manager's address (given, or found by DNS-SD), identifies it
// and logs in over HTTPS, opens the TLS link to the service port, presents the token and then
// keeps the list of domains the Domain Manager sends, the current domain and a keepalive.
//
// Callers poll the public state (0..7) and hear about changes through the event callback.
// Everything here runs with DanteLock held: operations are called by a holder of the lock, and
// the asynchronous steps run inside processOnce passes of the owner's EventLoop. Nothing here
// starts a thread. Callbacks must not delete the handler.
#include <cstddef>
#include <cstdint>

#include "dante/runtime/dante_runtime.h"
#include "dante/runtime/sdk_error.h"

struct dante_domain_handler;

inline constexpr std::size_t kDanteDomainIdSize = 16;
inline constexpr std::size_t kDanteDomainTextSize = 128;  // 127 characters and the terminator
inline constexpr std::uint16_t kDanteAdHocDomainNumber = 0xFFFF;

// One domain of the Domain Manager's list (fields in this order). The ad-hoc domain (the
// network outside every managed domain) has an id of sixteen 0xFF bytes, number 0xFFFF, an empty
// name, flags 5 and every access bit; "no domain" is the all-zero record.
struct dante_domain {
    std::uint8_t id[kDanteDomainIdSize];
    std::int32_t level;  // 3 grants every access bit
    std::uint16_t number;
    char name[kDanteDomainTextSize];
    std::uint8_t aux_id[kDanteDomainIdSize];
    char aux_text[kDanteDomainTextSize];
    std::uint32_t flags;   // kDanteDomainFlag*
    std::uint32_t access;  // bit 0 always; bits 1..28 from the domain's access mask and value
};

// Bits of dante_domain::flags.
inline constexpr std::uint32_t kDanteDomainFlag1 = 0x1;
inline constexpr std::uint32_t kDanteDomainFlag2 = 0x2;
inline constexpr std::uint32_t kDanteDomainFlag4 = 0x4;
inline constexpr std::uint32_t kDanteDomainFlag8 = 0x8;

// Bits of DomainEvent::flags.
inline constexpr std::uint32_t kDomainEventError = 0x1;  // `error` is valid
inline constexpr std::uint32_t kDomainEventStateChanged = 0x2;
inline constexpr std::uint32_t kDomainEventCurrentChanged = 0x4;
inline constexpr std::uint32_t kDomainEventListChanged = 0x8;

// What the handler reports: through the event callback after an asynchronous step, and as the
// outcome of the last operation.
struct DomainEvent {
    dante_domain_handler* handler = nullptr;
    std::uint32_t flags = 0;
    SdkError error = SdkError::SUCCESS;
};

using DomainEventCallback = void (*)(const DomainEvent* event, void* user);

// Public states (dante_domain_handler_get_public_state).
enum DanteDomainPublicState : int {
    kDomainIdle = 0,
    kDomainDiscovering = 1,
    kDomainAddressKnown = 2,
    kDomainIdentifying = 3,
    kDomainIdentified = 4,
    kDomainLoggingIn = 5,  // also identification, link and first list when logging in at once
    kDomainConnected = 6,  // domain list active
    kDomainOther = 7,
};

// What the handler tells its creator besides events. Each callback may be null; each gets
// `user` back. When the owner's runtime has a domain facility, the handler also reports the
// same three things to the facility.
struct DanteDomainHandlerCallbacks {
    void* user = nullptr;
    // A type-2 message from the Domain Manager, while connected.
    void (*payload)(void* user, const std::uint8_t* bytes, std::size_t length) = nullptr;
    // The current domain changed, or its level, flags or access did.
    void (*currentDomainChanged)(void* user) = nullptr;
    // The public state moved to or from 6 (connected).
    void (*connectedChanged)(void* user) = nullptr;
};

// How long the handler waits at the two steps that have no answer of their own to wait for.
inline constexpr std::uint32_t kDomainLinkConnectTimeoutMs = 10000;  // resolve, TCP and TLS
inline constexpr std::uint32_t kDomainFirstListTimeoutMs = 10000;    // link up, no domain list
inline constexpr std::uint32_t kDomainKeepaliveSeconds = 120;

// ---------------------------------------------------------------------------------------------
// Creation

// `owner` is the Dante context (its runtime's EventLoop and domain facility are used);
// `callbacks` may be null; `keepaliveSeconds` 0 means 120. NOMEMORY when the handler cannot be
// allocated, or the error of creating one of its parts.
SdkError dante_domain_handler_new(DanteContext* owner, const DanteDomainHandlerCallbacks* callbacks,
                                  std::uint32_t keepaliveSeconds, dante_domain_handler** out);
// Stops a discovery, closes the link (without an event), detaches from the domain facility and
// releases everything. Null does nothing.
void dante_domain_handler_delete(dante_domain_handler* handler);

// Replaces the event callback (null removes it).
SdkError dante_domain_handler_set_event_callback(dante_domain_handler* handler,
                                                 DomainEventCallback fn, void* user = nullptr);

// The bounds on the link's connect and on the wait for the first domain list (milliseconds,
// 0 keeps the present value). For tests and tools.
SdkError dante_domain_handler_set_timeouts(dante_domain_handler* handler,
                                           std::uint32_t linkConnectMs, std::uint32_t firstListMs);
// Whether the ad-hoc domain heads every full list (set from creation).
SdkError dante_domain_handler_set_include_ad_hoc(dante_domain_handler* handler, bool include);

// ---------------------------------------------------------------------------------------------
// State

// 0..7 as DanteDomainPublicState; 0 for a null handler.
int dante_domain_handler_get_public_state(const dante_domain_handler* handler);
// The internal state 0..9 (0 idle, 1 discovering, 2 address known, 3 identifying, 4 identified,
// 5 logging in, 7 link connecting, 8 link up and waiting for the first list, 9 connected).
int dante_domain_handler_get_state(const dante_domain_handler* handler);
// The Domain Manager's address as given or discovered: copies the host into `host` (`size`
// bytes) and the port. NOTFOUND while no address is known (states 0 and 1); TRUNCATED when
// `size` is too small.
SdkError dante_domain_handler_get_ddm_address(const dante_domain_handler* handler, char* host,
                                              std::size_t size, std::uint16_t* port);
// The outcome of the last operation: a copy of the events it raised when it succeeded; flag
// 0x1 with its error when it was refused.
DomainEvent dante_domain_handler_get_outcome(const dante_domain_handler* handler);
// The error the handler raised last since a discovery or identification began (SUCCESS when
// none): why an attempt fell back. POLICY: the user name or password was refused; ACCES: the
// server's certificate or key is not the one this build trusts; CONNREFUSED: nothing took the
// connection; TIMEDOUT, NOTCONN: the link did not come up or went down.
SdkError dante_domain_handler_last_error(const dante_domain_handler* handler);

// ---------------------------------------------------------------------------------------------
// Operations (all with DanteLock held)

// In states 0, 1 and 2 (a running discovery is stopped first): keeps the host and the port
// (0 means 8999) and enters state 2. Always returns SUCCESS; a refusal (no host, another state)
// is recorded only in the outcome.
SdkError dante_domain_handler_set_ddm_address(dante_domain_handler* handler, const char* host,
                                              std::uint16_t port);
// The same for a Domain Manager found by multicast DNS: `address` (IPv4, host order) is where its
// resolution said `host` is. Identification, login and the link connect to that address, while
// the host stays the name the logs show; certificate checks are the same. 0: as above (the host
// is resolved the ordinary way).
SdkError dante_domain_handler_set_ddm_endpoint(dante_domain_handler* handler, const char* host,
                                               std::uint16_t port, std::uint32_t address);
// In states 0 and 2 (else INVALIDSTATE): looks for the Domain Manager by DNS-SD on the given
// interface (0: the first interface that is up; NOTFOUND when none is) and enters state 1.
// An answer gives state 2; an answer without a host gives state 0 with error INVALIDDATA.
SdkError dante_domain_handler_start_ddm_discovery(dante_domain_handler* handler,
                                                  std::uint32_t interfaceIndex = 0);
// In state 2 only (else INVALIDSTATE; NOTSUPPORTED without a host): identifies the Domain
// Manager over HTTPS (state 3, then 4 or back to 2 with an error).
SdkError dante_domain_handler_identify_ddm(dante_domain_handler* handler);
// In state 2: identifies and then logs in by itself (public state 5 throughout); in state 4:
// logs in. Else INVALIDSTATE. INVALIDPARAMETER without user name or password.
SdkError dante_domain_handler_connect_ddm(dante_domain_handler* handler, const char* user,
                                          const char* password);
// In states 4 to 9 (else INVALIDSTATE): copies the server's key fingerprint,
// "sha256//<Base64>", into `out` (`size` bytes). SUCCESS with the empty text when identification
// read no certificate; FAULT when there is no identification; TRUNCATED when `size` is too small.
SdkError dante_domain_handler_get_server_identity(const dante_domain_handler* handler, char* out,
                                                  std::size_t size);
// In states 3 to 9: closes the link and returns to state 2 (no error event). Otherwise nothing.
// Always SUCCESS.
SdkError dante_domain_handler_disconnect_ddm(dante_domain_handler* handler);
// In state 9 only (else INVALIDSTATE): makes the domain with this number current; 0 is always
// accepted (no domain); another number must be in the list (else NOTFOUND).
SdkError dante_domain_handler_set_current_domain(dante_domain_handler* handler,
                                                 std::uint16_t number);
// In state 9 only (else INVALIDSTATE): sends a type-2 message and restarts the keepalive.
SdkError dante_domain_handler_send_payload(dante_domain_handler* handler, const std::uint8_t* bytes,
                                           std::size_t length);

// ---------------------------------------------------------------------------------------------
// Domain queries (any state). A copy carries the first six fields (id, level, number, name,
// aux_id, aux_text); flags and access are zero in it (ask for the current domain's below).
// When no domain matches, the copy is all zero and the result is NOTFOUND.

std::size_t dante_domain_handler_num_domains(const dante_domain_handler* handler);
SdkError dante_domain_handler_domain_at(const dante_domain_handler* handler, std::size_t index,
                                        dante_domain* out);
SdkError dante_domain_handler_domain_with_id(const dante_domain_handler* handler,
                                             const std::uint8_t id[kDanteDomainIdSize],
                                             dante_domain* out);
SdkError dante_domain_handler_domain_with_number(const dante_domain_handler* handler,
                                                 std::uint16_t number, dante_domain* out);
// Exact, case-sensitive comparison.
SdkError dante_domain_handler_domain_with_name(const dante_domain_handler* handler,
                                               const char* name, dante_domain* out);
SdkError dante_domain_handler_current_domain(const dante_domain_handler* handler,
                                             dante_domain* out);
std::uint32_t dante_domain_handler_current_flags(const dante_domain_handler* handler);
std::uint32_t dante_domain_handler_current_access(const dante_domain_handler* handler);

// ---------------------------------------------------------------------------------------------
// What the other layers use (also offered to them through the runtime's domain facility)

// 2 while the public state is 6, else 1.
int dante_domain_handler_connected(const dante_domain_handler* handler);
// The current domain's id, the flags summary and the access bits (flags 5 and access
// 0x1FFFFFFF when there is no current domain, the all-zero id).
void dante_domain_handler_domain_summary(const dante_domain_handler* handler,
                                         std::uint8_t id[kDanteDomainIdSize], std::uint32_t* flags,
                                         std::uint32_t* access);
// State 9 only, else NOTCONN: the link's local or remote IPv4 address (host order) and port.
SdkError dante_domain_handler_endpoint(const dante_domain_handler* handler, bool local,
                                       std::uint32_t* address, std::uint16_t* port);

struct DomainHandlerCounters {
    std::uint64_t messagesSent = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t messagesReceived = 0;
    std::uint64_t bytesReceived = 0;
};
DomainHandlerCounters dante_domain_handler_counters(const dante_domain_handler* handler);
