#pragma once

// The domain handler's record and the steps its files share. Only the handler's own files
// include this.
#include <cstdint>
#include <string>

#include "domains/handler/dante_domain_handler.h"
#include "domains/handler/domain_list.h"

struct dapi_auth;
struct TlsLink;
struct EventLoop;
struct EventTimer;
struct DomainFacility;
struct ddm_client_url_discovery;

// Internal states.
enum DomainHandlerState : int {
    kStateIdle = 0,
    kStateDiscovering = 1,
    kStateAddressKnown = 2,
    kStateIdentifying = 3,
    kStateIdentified = 4,
    kStateLoggingIn = 5,
    kStateLinkConnecting = 7,
    kStateWaitingForList = 8,
    kStateConnected = 9,
};

// The port the handler uses when it is given a Domain Manager without one (an address from a
// discovery answer that carried port 0, or a caller that passed 0).
inline constexpr std::uint16_t kHandlerFallbackDdmPort = 8999;
// Operation name that the handler's own log lines start with.
inline constexpr const char* kHandlerLogName = "dante_domain_handler";

struct dante_domain_handler {
    DanteContext* owner = nullptr;
    DanteRuntime* runtime = nullptr;
    EventLoop* loop = nullptr;
    DomainFacility* facility = nullptr;
    DanteDomainHandlerCallbacks callbacks;
    DomainEventCallback eventFn = nullptr;
    void* eventUser = nullptr;

    int state = kStateIdle;
    bool autoLogin = false;
    std::string host;
    std::uint16_t port = 0;
    // The IPv4 address (host order) that a multicast DNS resolution gave for `host`: requests
    // and the link go there, and `host` is not resolved. 0: `host` is resolved the ordinary way.
    std::uint32_t address = 0;
    // Held only from connect_ddm until the login starts.
    std::string user;
    std::string password;

    std::uint32_t keepaliveSeconds = kDomainKeepaliveSeconds;
    EventTimer* keepalive = nullptr;  // null when it could not be made: no keepalive then
    std::uint32_t firstListMs = kDomainFirstListTimeoutMs;
    EventTimer* firstList = nullptr;

    dapi_auth* auth = nullptr;
    TlsLink* link = nullptr;
    bool linkRegistered = false;
    ddm_client_url_discovery* discovery = nullptr;
    void (*prepareDiscovery)(ddm_client_url_discovery*, void*) = nullptr;  // tests only
    void* prepareUser = nullptr;

    dante_domain_list domains;  // the published list
    dante_domain_list scratch;  // the list being read
    dante_domain current{};
    bool includeAdHoc = true;
    bool defaultToAdHoc = true;

    DomainEvent event;    // raised by asynchronous steps, delivered when no operation runs
    DomainEvent outcome;  // of the last operation
    // The error raised last since a discovery or identification began: what ended an attempt
    // that a caller only saw fall back to an earlier state.
    SdkError lastError = SdkError::SUCCESS;
    int inCall = 0;
    bool disconnectRequested = false;
    DomainHandlerCounters counters;
};

// --- states and events (handler_state.cpp) ----------------------------------------------------
int handler_public_state(int state, bool autoLogin);
// The steps of every change of the internal state.
void handler_set_state(dante_domain_handler* h, int next);
void handler_raise(dante_domain_handler* h, std::uint32_t flags);
void handler_raise_error(dante_domain_handler* h, SdkError error);
// Calls the event callback with what was raised, unless an operation is in progress.
void handler_deliver(dante_domain_handler* h);

// Marks an operation in progress for its scope; `finish` records its outcome. An operation
// may be called from inside an asynchronous step (a layer that sends when it hears of the
// connection, say): what that step raised before is set aside and delivered after it as usual.
class HandlerCall {
  public:
    explicit HandlerCall(dante_domain_handler* h) : h_(h), pending_(h->event) {
        ++h_->inCall;
        h_->event = DomainEvent{};
    }
    ~HandlerCall() {
        --h_->inCall;
        h_->event = pending_;
    }
    HandlerCall(const HandlerCall&) = delete;
    HandlerCall& operator=(const HandlerCall&) = delete;
    SdkError finish(SdkError result);

  private:
    dante_domain_handler* h_;
    DomainEvent pending_;
};

// --- the current domain (handler_current.cpp) -------------------------------------------------
// Makes `found` (null: the all-zero record) current by the rule every change of it follows.
void handler_make_current(dante_domain_handler* h, const dante_domain* found);
// After a new list: refreshes `current` from the list, or falls back to the default.
void handler_refresh_current(dante_domain_handler* h);
// Leaving the connected state: the list back to the ad-hoc domain alone, which becomes current.
void handler_reset_domains(dante_domain_handler* h);

// --- what the creator and the facility hear (handler_services.cpp) ----------------------------
void handler_attach_services(dante_domain_handler* h);
void handler_detach_services(dante_domain_handler* h);
void handler_notify_connected(dante_domain_handler* h);
void handler_notify_current(dante_domain_handler* h);
void handler_notify_payload(dante_domain_handler* h, const std::uint8_t* bytes, std::size_t n);

// --- the link (handler_link.cpp) ---------------------------------------------------------------
SdkError handler_link_setup(dante_domain_handler* h);
void handler_link_register(dante_domain_handler* h, bool on);
SdkError handler_link_send(dante_domain_handler* h, std::uint32_t type, const void* payload,
                           std::size_t length);
// Closes the link on the handler's own account: its "closed" raises no error.
void handler_link_close(dante_domain_handler* h);
void handler_keepalive_restart(dante_domain_handler* h, bool on);
void handler_first_list_timer(dante_domain_handler* h, bool on);

// --- the domain list (handler_domain_list.cpp) -------------------------------------------------
void handler_process_domain_list(dante_domain_handler* h, const std::uint8_t* payload,
                                 std::size_t length);

// --- authentication (handler_auth.cpp) ---------------------------------------------------------
void handler_on_auth_result(dapi_auth* auth, int result, void* user);
// Starts the login with the held credentials and forgets them; enters state 5 when it started.
SdkError handler_start_login(dante_domain_handler* h, const char* user, const char* password);

// --- discovery (handler_discovery.cpp) --------------------------------------------------------
void handler_stop_discovery(dante_domain_handler* h);
