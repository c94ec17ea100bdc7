#pragma once

// The TLS link to the Domain Manager's service port, as plain functions on a handle. The link
// trusts exactly the certificate authority it is given (no host-name check) and, with a pin,
// only a server certificate with the pinned public key. Its socket work runs on a private I/O
// thread; connection events and received messages wait in an event queue whose socket the
// owner watches, and reach the callbacks only inside tls_link_process, on the owner's thread
// (under DanteLock in this program). Callbacks must not free the link.
#include <cstddef>
#include <cstdint>

#include "dante/runtime/event_loop.h"
#include "dante/runtime/sdk_error.h"

struct DanteRuntime;
struct TlsLink;

// Connection events as the callback sees them.
enum TlsLinkEvent : int {
    kTlsLinkClosed = 0,
    kTlsLinkConnecting = 1,
    kTlsLinkConnected = 2,
};

using TlsLinkEventCallback = void (*)(TlsLink* link, int event, void* user);
using TlsLinkMessageCallback = void (*)(TlsLink* link, std::uint32_t type,
                                        const std::uint8_t* payload, std::size_t length,
                                        void* user);

// Null when the link cannot be created. The runtime is the owner's; it may be null.
TlsLink* tls_link_new(DanteRuntime* runtime);
// Stops a running connection without reporting it, and releases everything.
void tls_link_delete(TlsLink* link);

// Trusts exactly this authority (PEM text) and makes the link ready to connect (state 1).
// INVALIDSTATE while connecting or connected.
SdkError tls_link_set_certificate_authority(TlsLink* link, const char* pem);
// "sha256//<Base64>" pins the server certificate's public key; "" (or null) removes the pin.
// Takes effect at the next connect.
SdkError tls_link_set_pinned_public_key(TlsLink* link, const char* pin);
SdkError tls_link_set_connection_callback(TlsLink* link, TlsLinkEventCallback fn);
SdkError tls_link_set_message_callback(TlsLink* link, TlsLinkMessageCallback fn);
SdkError tls_link_set_user_data(TlsLink* link, void* user);
// Bound on resolving, connecting and the handshake together (15 s by default).
SdkError tls_link_set_connect_timeout(TlsLink* link, std::uint32_t ms);

// In state 1 only (else INVALIDSTATE and nothing happens): reports "connecting" at once and
// connects on the I/O thread; "connected" or "closed" follow through tls_link_process.
SdkError tls_link_connect(TlsLink* link, const char* host, std::uint16_t port);
// The same to a known IPv4 address (host order; 0: resolve `host` as tls_link_connect does).
// `host` is not resolved then: a server found by multicast DNS keeps its name for the owner's
// messages while the connection goes to the address the discovery gave.
SdkError tls_link_connect_address(TlsLink* link, const char* host, std::uint32_t address,
                                  std::uint16_t port);
// In states 2 and 3 only (else INVALIDSTATE and nothing happens): ends the connection, joins
// the I/O thread, forgets undelivered events and reports "closed" before it returns.
SdkError tls_link_disconnect(TlsLink* link);
// Frames and queues the message; dropped while no connection stands.
SdkError tls_link_send(TlsLink* link, std::uint32_t type, const void* payload, std::size_t length);

// The event queue's socket (-1 before a certificate authority was set), for owners that
// register it with their EventLoop; tls_link_add_sockets adds it to a read set instead.
int tls_link_socket(TlsLink* link);
SdkError tls_link_add_sockets(TlsLink* link, SocketSet* readSet);
// Delivers what waits in the event queue; call it when the queue's socket is readable.
SdkError tls_link_process(TlsLink* link);

// State 3 only, else NOTCONN. IPv4 address in host order.
SdkError tls_link_endpoint(TlsLink* link, bool local, std::uint32_t* address, std::uint16_t* port);
// 0 created, 1 configured, 2 connecting, 3 connected.
int tls_link_state(TlsLink* link);
