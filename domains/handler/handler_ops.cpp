// The operations callers drive the handler with, each with the states it is allowed in.
#include <cstring>

#include "common/ignore_result.h"
#include "domains/auth/dapi_auth.h"
#include "domains/handler/handler_internal.h"
#include "domains/tls/tls_frame.h"

namespace {

// True only for a non-null, non-empty string, so a null host and "" are refused alike.
bool Text(const char* s) {
    return s != nullptr && s[0] != 0;
}

// The auth layer gets the stored host, port and address. The state moves to identifying only when
// the request started, so a failed start leaves the state as it was.
SdkError StartIdentify(dante_domain_handler* h) {
    const SdkError e = dapi_auth_identify(h->auth, h->host.c_str(), h->port, h->address);
    if (e == SdkError::SUCCESS) handler_set_state(h, kStateIdentifying);
    return e;
}

}  // namespace

// Same as giving an endpoint with address 0.
SdkError dante_domain_handler_set_ddm_address(dante_domain_handler* h, const char* host,
                                              std::uint16_t port) {
    return dante_domain_handler_set_ddm_endpoint(h, host, port, 0);
}

SdkError dante_domain_handler_set_ddm_endpoint(dante_domain_handler* h, const char* host,
                                               std::uint16_t port, std::uint32_t address) {
    if (h == nullptr) return SdkError::INVALIDPARAMETER;
    HandlerCall call(h);
    // Identifying or beyond refuses a new address. finish records the refusal as an error outcome,
    // while this function returns SUCCESS.
    if (h->state > kStateAddressKnown) {
        IgnoreResult(
            call.finish(SdkError::INVALIDSTATE),
            "finishing reports the call's result to its caller, nothing is left to do here");
        return SdkError::SUCCESS;
    }
    if (!Text(host)) {
        IgnoreResult(
            call.finish(SdkError::INVALIDPARAMETER),
            "finishing reports the call's result to its caller, nothing is left to do here");
        return SdkError::SUCCESS;
    }
    // Any discovery under way is stopped before the caller's address takes its place.
    handler_stop_discovery(h);
    h->host = host;
    // Port 0 falls back to kHandlerFallbackDdmPort; any other port is kept, e.g. 8000 stays 8000.
    h->port = port ? port : kHandlerFallbackDdmPort;
    h->address = address;
    // When already address-known, handler_set_state returns early, so the new host and port raise
    // no state-changed event.
    handler_set_state(h, kStateAddressKnown);
    return call.finish(SdkError::SUCCESS);
}

SdkError dante_domain_handler_identify_ddm(dante_domain_handler* h) {
    if (h == nullptr) return SdkError::INVALIDPARAMETER;
    HandlerCall call(h);
    // Identification starts only from address-known, never from discovering or a running session.
    if (h->state != kStateAddressKnown) return call.finish(SdkError::INVALIDSTATE);
    if (h->host.empty()) return call.finish(SdkError::NOTSUPPORTED);
    return call.finish(StartIdentify(h));
}

SdkError dante_domain_handler_connect_ddm(dante_domain_handler* h, const char* user,
                                          const char* password) {
    if (h == nullptr) return SdkError::INVALIDPARAMETER;
    HandlerCall call(h);
    if (user == nullptr || password == nullptr) return call.finish(SdkError::INVALIDPARAMETER);
    // An identified server goes straight to login. From address-known, the credentials are kept
    // and autoLogin makes identification lead into login, so the public state reads logging-in
    // from the start.
    if (h->state == kStateIdentified) return call.finish(handler_start_login(h, user, password));
    if (h->state != kStateAddressKnown) return call.finish(SdkError::INVALIDSTATE);
    if (h->host.empty()) return call.finish(SdkError::NOTSUPPORTED);
    h->user = user;
    h->password = password;
    h->autoLogin = true;
    const SdkError e = StartIdentify(h);
    // After a failed start no credentials or autoLogin survive, and the state has not moved.
    if (e != SdkError::SUCCESS) {
        h->user.clear();
        h->password.clear();
        h->autoLogin = false;
    }
    return call.finish(e);
}

SdkError dante_domain_handler_disconnect_ddm(dante_domain_handler* h) {
    if (h == nullptr) return SdkError::INVALIDPARAMETER;
    HandlerCall call(h);
    // Only a session from identifying upward is closed. Dropping to address-known turns autoLogin
    // off and resets auth; leaving connected also resets the domains and keepalive. Lower states
    // are left alone, and the result is SUCCESS either way.
    if (h->state >= kStateIdentifying) {
        handler_link_close(h);
        handler_set_state(h, kStateAddressKnown);
    }
    return call.finish(SdkError::SUCCESS);
}

SdkError dante_domain_handler_set_current_domain(dante_domain_handler* h, std::uint16_t number) {
    if (h == nullptr) return SdkError::INVALIDPARAMETER;
    HandlerCall call(h);
    if (h->state != kStateConnected) return call.finish(SdkError::INVALIDSTATE);
    const dante_domain* found = domain_list_find_number(h->domains, number);
    // Number 0 is accepted even though no domain carries it, and the null match goes to
    // handler_make_current; any other number must exist, e.g. 7 absent gives NOTFOUND.
    if (number != 0 && found == nullptr) return call.finish(SdkError::NOTFOUND);
    handler_make_current(h, found);
    return call.finish(SdkError::SUCCESS);
}

SdkError dante_domain_handler_send_payload(dante_domain_handler* h, const std::uint8_t* bytes,
                                           std::size_t length) {
    // A null buffer is allowed only with length 0.
    if (h == nullptr || (bytes == nullptr && length > 0)) return SdkError::INVALIDPARAMETER;
    HandlerCall call(h);
    if (h->state != kStateConnected) return call.finish(SdkError::INVALIDSTATE);
    const SdkError e = handler_link_send(h, kTlsMessagePayload, bytes, length);
    // The keepalive restarts only after a send that succeeded.
    if (e == SdkError::SUCCESS) handler_keepalive_restart(h, true);
    return call.finish(e);
}

SdkError dante_domain_handler_get_server_identity(const dante_domain_handler* h, char* out,
                                                  std::size_t size) {
    if (h == nullptr || out == nullptr || size == 0) return SdkError::INVALIDPARAMETER;
    // out is emptied first, so every failure after the parameter check leaves "".
    out[0] = 0;
    if (h->state < kStateIdentified) return SdkError::INVALIDSTATE;
    if (dapi_auth_version(h->auth) == 0) return SdkError::FAULT;
    const char* fingerprint = dapi_auth_fingerprint(h->auth);
    const std::size_t n = std::strlen(fingerprint);
    // The terminator must fit too: a 64-character fingerprint needs size 65, and size 64 gives
    // TRUNCATED.
    if (n >= size) return SdkError::TRUNCATED;
    std::memcpy(out, fingerprint, n + 1);
    return SdkError::SUCCESS;
}
