// What the handler makes of each finished identify or login request.
#include <cstdio>
#include <cstring>

#include "domains/auth/dapi_auth.h"
#include "domains/handler/handler_internal.h"
#include "domains/tls/tls_link.h"
#include "domains/trust/ddm_trust.h"

namespace {

struct Failure {
    const char* text;
    SdkError error;
};

// The line on standard error and the error each failed request becomes.
Failure FailureOf(int result) {
    switch (result) {
        case kDapiRejected:
            return {"Request Unauthorised.\n", SdkError::POLICY};
        case kDapiNoConnection:
            return {"Failed to connect.\n", SdkError::CONNREFUSED};
        case kDapiTransferFailed:
            return {"Unknown connection error.\n", SdkError::CONNREFUSED};
        case kDapiHandshakeFailed:
            return {"SSL Handshake Error.\n", SdkError::CONNREFUSED};
        // Its own error, not a refused connection: the user's next step differs (a server
        // this build does not trust, not one that is down).
        case kDapiCertificateNotVerified:
            return {"CA Certificate Error.\n", SdkError::ACCES};
        case kDapiTimedOut:
            return {"Timed out waiting for the Domain Manager.\n", SdkError::TIMEDOUT};
        case kDapiMalformed:
            return {"Response was malformed.\n", SdkError::INVALIDDATA};
        default:
            return {"Unknown Error occurred.\n", SdkError::FAULT};
    }
}

void Fail(dante_domain_handler* h, const Failure& f) {
    std::fputs(f.text, stderr);
    handler_set_state(h, kStateAddressKnown);
    handler_raise_error(h, f.error);
}

// A server of API version 1 that shows the vendor's own key is not pinned on the link.
const char* LinkPin(const dante_domain_handler* h) {
    const char* fingerprint = dapi_auth_fingerprint(h->auth);
    const char* trusted = ddm_builtin_fingerprint();
    if (dapi_auth_version(h->auth) == 1 && trusted[0] != 0 &&
        std::strcmp(fingerprint, trusted) == 0)
        return "";
    return fingerprint;
}

void Identified(dante_domain_handler* h) {
    handler_set_state(h, kStateIdentified);
    if (!h->autoLogin) return;
    const std::string user = std::move(h->user);
    const std::string password = std::move(h->password);
    h->user.clear();
    h->password.clear();
    const SdkError e = handler_start_login(h, user.c_str(), password.c_str());
    if (e != SdkError::SUCCESS) {
        handler_set_state(h, kStateAddressKnown);
        handler_raise_error(h, e);
    }
}

void LoggedIn(dante_domain_handler* h) {
    SdkError e = tls_link_set_pinned_public_key(h->link, LinkPin(h));
    if (e == SdkError::SUCCESS)
        e = tls_link_connect_address(h->link, h->host.c_str(), h->address,
                                     dapi_auth_service_port(h->auth));
    if (e != SdkError::SUCCESS) {
        handler_set_state(h, kStateAddressKnown);
        handler_raise_error(h, e);
        return;
    }
    handler_set_state(h, kStateLinkConnecting);
}

}  // namespace

SdkError handler_start_login(dante_domain_handler* h, const char* user, const char* password) {
    const SdkError e = dapi_auth_login(h->auth, user, password);
    if (e == SdkError::SUCCESS) handler_set_state(h, kStateLoggingIn);
    return e;
}

void handler_on_auth_result(dapi_auth*, int result, void* user) {
    dante_domain_handler* h = static_cast<dante_domain_handler*>(user);
    if (result != kDapiSuccess)
        Fail(h, FailureOf(result));
    else if (h->state == kStateIdentifying)
        Identified(h);
    else if (h->state == kStateLoggingIn)
        LoggedIn(h);
    else
        Fail(h, FailureOf(-1));
    handler_deliver(h);
}
