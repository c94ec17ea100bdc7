// The TLS link to the Domain Manager's service port: its events and messages, the keepalive,
// and the bound on the wait for the first domain list.
#include <cstdio>
#include <cstring>

#include "common/ignore_result.h"
#include "dante/runtime/event_loop.h"
#include "domains/auth/dapi_auth.h"
#include "domains/handler/handler_internal.h"
#include "domains/tls/tls_frame.h"
#include "domains/tls/tls_link.h"
#include "domains/trust/ddm_trust.h"

namespace {

dante_domain_handler* Of(void* user) {
    return static_cast<dante_domain_handler*>(user);
}

// Each time the link socket is readable, the link is left to process what arrived.
void OnReadable(EventLoop*, int, void* user) {
    IgnoreResult(tls_link_process(Of(user)->link), "fails only for a null link");
}

// Acts only in LinkConnecting. It sends the four-byte opening, enters WaitingForList whatever that
// send returned, then sends the token and drops it from the auth object so it is not sent again.
void OnConnected(dante_domain_handler* h) {
    if (h->state != kStateLinkConnecting) return;
    static const std::uint8_t kOpening[4] = {0, 0, 0, 0};
    IgnoreResult(handler_link_send(h, kTlsMessageOpening, kOpening, sizeof kOpening),
                 "without it no list comes, and the first-list wait ends the login");
    handler_set_state(h, kStateWaitingForList);
    const char* token = dapi_auth_token(h->auth);
    IgnoreResult(handler_link_send(h, kTlsMessageToken, token, std::strlen(token)),
                 "without it no list comes, and the first-list wait ends the login");
    dapi_auth_reset_token(h->auth);
}

// Below LinkConnecting means the handler has already left the link. `disconnectRequested` tells
// the handler's own close from a lost link: only a lost link raises NOTCONN. The flag is cleared
// on every close.
void OnClosed(dante_domain_handler* h) {
    if (h->state < kStateLinkConnecting) return;  // a close we already acted on
    handler_set_state(h, kStateAddressKnown);
    if (!h->disconnectRequested) handler_raise_error(h, SdkError::NOTCONN);
    h->disconnectRequested = false;
}

// Events other than connected and closed only lead to delivery of whatever was raised before.
void OnEvent(TlsLink*, int event, void* user) {
    dante_domain_handler* h = Of(user);
    if (event == kTlsLinkConnected) OnConnected(h);
    if (event == kTlsLinkClosed) OnClosed(h);
    handler_deliver(h);
}

// Every message counts toward the receive counters, even one that is then ignored.
void OnMessage(TlsLink*, std::uint32_t type, const std::uint8_t* payload, std::size_t length,
               void* user) {
    dante_domain_handler* h = Of(user);
    ++h->counters.messagesReceived;
    h->counters.bytesReceived += length;
    // Payload reaches the listeners only once connected; earlier payload is dropped.
    if (type == kTlsMessagePayload && h->state == kStateConnected)
        handler_notify_payload(h, payload, length);
    // The domain list is handed on in any state; the list step checks the state itself.
    if (type == kTlsMessageDomainList) handler_process_domain_list(h, payload, length);
    handler_deliver(h);
}

// Each firing re-arms the timer only while connected, so leaving Connected ends the keepalive at
// its next firing.
void OnKeepalive(EventLoop*, EventTimer*, void* user) {
    dante_domain_handler* h = Of(user);
    if (h->state != kStateConnected) return;
    IgnoreResult(handler_link_send(h, kTlsMessageKeepalive, nullptr, 0),
                 "a link that cannot carry it fails, and says so through its own event");
    handler_keepalive_restart(h, true);
}

// The link stands but the Domain Manager has not sent the list we need to go on: give up the
// link rather than wait for ever.
void OnFirstListTimeout(EventLoop*, EventTimer*, void* user) {
    dante_domain_handler* h = Of(user);
    // The timer may still fire after the list came; any state other than WaitingForList ignores
    // it.
    if (h->state != kStateWaitingForList) return;
    std::fprintf(stderr, "%s: No domain list from the Domain Manager within %u ms\n",
                 kHandlerLogName, static_cast<unsigned>(h->firstListMs));
    // The state is set before the close, so the "closed" event that follows finds it below
    // LinkConnecting and raises nothing more.
    handler_set_state(h, kStateAddressKnown);
    handler_raise_error(h, SdkError::TIMEDOUT);
    handler_link_close(h);  // its "closed" finds the handler past the link already
    handler_deliver(h);
}

}  // namespace

// Steps run in order and stop at the first failure, leaving what was already made on the handler
// for the caller to release. A first-list timer that cannot be made is fatal; a keepalive timer is
// not.
SdkError handler_link_setup(dante_domain_handler* h) {
    h->link = tls_link_new(h->runtime);
    if (h->link == nullptr) return SdkError::NOMEMORY;
    SdkError e = tls_link_set_certificate_authority(h->link, ddm_builtin_certificate_authority());
    if (e != SdkError::SUCCESS) return e;
    IgnoreResult(tls_link_set_connection_callback(h->link, &OnEvent),
                 "only a null link fails, and this one was just made");
    IgnoreResult(tls_link_set_message_callback(h->link, &OnMessage),
                 "only a null link fails, and this one was just made");
    IgnoreResult(tls_link_set_user_data(h->link, h),
                 "only a null link fails, and this one was just made");
    IgnoreResult(tls_link_set_connect_timeout(h->link, kDomainLinkConnectTimeoutMs),
                 "only a null link fails, and this one was just made");
    e = event_timer_new(h->loop, &OnFirstListTimeout, h, &h->firstList);
    if (e != SdkError::SUCCESS) return e;
    if (event_timer_new(h->loop, &OnKeepalive, h, &h->keepalive) != SdkError::SUCCESS) {
        // A null keepalive makes handler_keepalive_restart do nothing.
        h->keepalive = nullptr;
        std::fprintf(stderr, "%s: Failed to allocate keepalive timer\n",
                     "dante_domain_handler_new");
    }
    return SdkError::SUCCESS;
}

void handler_link_register(dante_domain_handler* h, bool on) {
    const int fd = tls_link_socket(h->link);
    // Nothing happens without a socket or when the socket is already watched (or unwatched) as
    // asked.
    if (fd < 0 || on == h->linkRegistered) return;
    if (on) {
        // Marked registered only if the loop accepted the socket, so a later unregister does not
        // remove one that was never added.
        h->linkRegistered = event_loop_add_socket(h->loop, fd, SocketReadiness::Read, &OnReadable,
                                                  h) == SdkError::SUCCESS;
    } else {
        IgnoreResult(event_loop_remove_socket(h->loop, fd, SocketReadiness::Read),
                     "a socket that is not watched has nothing to remove");
        h->linkRegistered = false;
    }
}

SdkError handler_link_send(dante_domain_handler* h, std::uint32_t type, const void* payload,
                           std::size_t length) {
    // The counters grow only for a send that succeeded.
    const SdkError e = tls_link_send(h->link, type, payload, length);
    if (e == SdkError::SUCCESS) {
        ++h->counters.messagesSent;
        h->counters.bytesSent += length;
    }
    return e;
}

void handler_link_close(dante_domain_handler* h) {
    // Set for the duration of the disconnect, so a "closed" event raised during it is taken as the
    // handler's own.
    h->disconnectRequested = true;
    IgnoreResult(tls_link_disconnect(h->link), "a link that is down already has nothing to close");
    // A link that was not running reports nothing: the request must not outlive this call, or
    // a later loss of the link would go unreported.
    h->disconnectRequested = false;
}

// `keepaliveSeconds` whole seconds, no fraction; no timer means no keepalive.
void handler_keepalive_restart(dante_domain_handler* h, bool on) {
    if (h->keepalive == nullptr) return;
    if (on)
        IgnoreResult(event_timer_arm(h->keepalive,
                                     EventTime{static_cast<std::int64_t>(h->keepaliveSeconds), 0}),
                     "a live timer of our own fails to arm only without memory");
    else
        event_timer_cancel(h->keepalive);
}

// Milliseconds become microseconds in 64 bits: 5000 ms arms 5,000,000 µs, and even the largest
// 32-bit value cannot overflow.
void handler_first_list_timer(dante_domain_handler* h, bool on) {
    if (on)
        IgnoreResult(
            event_timer_arm(h->firstList, EventTimeFromMicros(std::int64_t{h->firstListMs} * 1000)),
            "a live timer of our own fails to arm only without memory");
    else
        event_timer_cancel(h->firstList);
}
