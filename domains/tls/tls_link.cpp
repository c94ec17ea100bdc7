/*
 * Puts the plain-function handle API over a TlsTcpClient. Each TlsLink owns a shared client and an
 * EventListenerProxy, which holds the owner's callbacks and user pointer. Setters go straight to
 * the client or the proxy. Connect and disconnect report Connecting and Closed before they return.
 * What the I/O thread queued reaches the callbacks only when tls_link_process pops it on the
 * caller's thread, and generation numbers let the proxy drop deliveries from a connection that has
 * ended.
 */
#include "domains/tls/tls_link.h"

#include <memory>
#include <new>

#include "domains/tls/tls_frame.h"
#include "domains/tls/tls_tcp_client.h"

// Turns what the client learnt into calls of the owner's plain callbacks.
class EventListenerProxy {
  public:
    EventListenerProxy(TlsLink* link, std::shared_ptr<TlsTcpClient> client)
        : link_(link), client_(std::move(client)) {}

    void event(int e) {
        if (eventFn) eventFn(link_, e, user);
    }
    void message(const TlsLinkDelivery& d) {
        if (messageFn) messageFn(link_, d.type, d.payload.data(), d.payload.size(), user);
    }
    // Connected and Message deliveries pass only when their generation is the client's current
    // one, so leftovers of an earlier connection are dropped. A Failed delivery goes to
    // finishFailed, which disconnects and reports Closed only for the current generation, so a
    // second failure of the same connection reports nothing.
    void deliver(const TlsLinkDelivery& d) {
        switch (d.kind) {
            case TlsLinkDelivery::Kind::Connected:
                if (d.generation == client_->generation()) event(kTlsLinkConnected);
                break;
            case TlsLinkDelivery::Kind::Message:
                if (d.generation == client_->generation()) message(d);
                break;
            case TlsLinkDelivery::Kind::Failed:
                if (client_->finishFailed(d.generation)) event(kTlsLinkClosed);
                break;
        }
    }

    TlsLinkEventCallback eventFn = nullptr;
    TlsLinkMessageCallback messageFn = nullptr;
    void* user = nullptr;

  private:
    TlsLink* link_;
    std::shared_ptr<TlsTcpClient> client_;
};

struct TlsLink {
    DanteRuntime* runtime = nullptr;
    std::shared_ptr<TlsTcpClient> client;
    std::unique_ptr<EventListenerProxy> proxy;
};

TlsLink* tls_link_new(DanteRuntime* runtime) {
    // The nothrow new makes a failed allocation of the handle return null, as the header promises.
    auto link = std::unique_ptr<TlsLink>(new (std::nothrow) TlsLink);
    if (!link) return nullptr;
    link->runtime = runtime;
    link->client = std::make_shared<TlsTcpClient>();
    link->proxy = std::make_unique<EventListenerProxy>(link.get(), link->client);
    return link.release();
}

void tls_link_delete(TlsLink* link) {
    if (link == nullptr) return;
    // This stops and joins the I/O thread before the client is destroyed. Unlike
    // tls_link_disconnect it does not go through the proxy, so no Closed event is reported.
    link->client->disconnect();
    delete link;
}

SdkError tls_link_set_certificate_authority(TlsLink* link, const char* pem) {
    if (link == nullptr || pem == nullptr) return SdkError::INVALIDPARAMETER;
    return link->client->setCertificateAuthority(pem);
}

SdkError tls_link_set_pinned_public_key(TlsLink* link, const char* pin) {
    if (link == nullptr) return SdkError::INVALIDPARAMETER;
    // A null pin becomes the empty string, which setPinnedPublicKey takes as removing the pin.
    return link->client->setPinnedPublicKey(pin ? pin : "");
}

SdkError tls_link_set_connection_callback(TlsLink* link, TlsLinkEventCallback fn) {
    if (link == nullptr) return SdkError::INVALIDPARAMETER;
    link->proxy->eventFn = fn;
    return SdkError::SUCCESS;
}

SdkError tls_link_set_message_callback(TlsLink* link, TlsLinkMessageCallback fn) {
    if (link == nullptr) return SdkError::INVALIDPARAMETER;
    link->proxy->messageFn = fn;
    return SdkError::SUCCESS;
}

SdkError tls_link_set_user_data(TlsLink* link, void* user) {
    if (link == nullptr) return SdkError::INVALIDPARAMETER;
    link->proxy->user = user;
    return SdkError::SUCCESS;
}

SdkError tls_link_set_connect_timeout(TlsLink* link, std::uint32_t ms) {
    if (link == nullptr) return SdkError::INVALIDPARAMETER;
    link->client->setConnectTimeout(ms);
    return SdkError::SUCCESS;
}

SdkError tls_link_connect(TlsLink* link, const char* host, std::uint16_t port) {
    return tls_link_connect_address(link, host, 0, port);
}

SdkError tls_link_connect_address(TlsLink* link, const char* host, std::uint32_t address,
                                  std::uint16_t port) {
    if (link == nullptr || host == nullptr) return SdkError::INVALIDPARAMETER;
    if (!link->client->connect(host, port, address)) return SdkError::INVALIDSTATE;
    // Reported only after the client accepted the request and before this returns; Connected or
    // Closed come later through tls_link_process.
    link->proxy->event(kTlsLinkConnecting);
    return SdkError::SUCCESS;
}

SdkError tls_link_disconnect(TlsLink* link) {
    if (link == nullptr) return SdkError::INVALIDPARAMETER;
    if (!link->client->disconnect()) return SdkError::INVALIDSTATE;
    link->proxy->event(kTlsLinkClosed);
    return SdkError::SUCCESS;
}

SdkError tls_link_send(TlsLink* link, std::uint32_t type, const void* payload, std::size_t length) {
    if (link == nullptr || (payload == nullptr && length > 0)) return SdkError::INVALIDPARAMETER;
    // Payloads above kTlsLinkMaxPayload, the same limit CheckTlsFrameHeader holds incoming headers
    // to, are refused with MSGSIZE and never framed.
    if (length > kTlsLinkMaxPayload) return SdkError::MSGSIZE;
    link->client->send(type, payload, length);
    return SdkError::SUCCESS;
}

int tls_link_socket(TlsLink* link) {
    return link ? link->client->queue().socket() : -1;
}

SdkError tls_link_add_sockets(TlsLink* link, SocketSet* readSet) {
    if (link == nullptr || readSet == nullptr) return SdkError::INVALIDPARAMETER;
    const int fd = link->client->queue().socket();
    if (fd < 0) return SdkError::INVALIDSTATE;
    // An fd already in the set counts as success without taking a slot, so this may be called on
    // every loop turn.
    if (readSet->contains(fd)) return SdkError::SUCCESS;
    // A new fd is added only while the set holds fewer than kEventLoopMaxSockets; otherwise
    // NOBUFS.
    return readSet->count() < kEventLoopMaxSockets && readSet->add(fd) ? SdkError::SUCCESS
                                                                       : SdkError::NOBUFS;
}

SdkError tls_link_process(TlsLink* link) {
    if (link == nullptr) return SdkError::INVALIDPARAMETER;
    EventQueue& queue = link->client->queue();
    // The queue's socket stays -1 until a certificate authority opened it, and then nothing can be
    // waiting.
    if (queue.socket() < 0) return SdkError::SUCCESS;
    queue.drainWakeups();
    TlsLinkDelivery d;
    while (queue.pop(&d)) link->proxy->deliver(d);
    return SdkError::SUCCESS;
}

SdkError tls_link_endpoint(TlsLink* link, bool local, std::uint32_t* address, std::uint16_t* port) {
    if (link == nullptr) return SdkError::INVALIDPARAMETER;
    TlsEndpoint e;
    // Endpoints exist only in the connected state; otherwise NOTCONN and the outputs are left
    // untouched. Either output pointer may be null.
    if (!link->client->endpoint(local, &e)) return SdkError::NOTCONN;
    if (address) *address = e.address;
    if (port) *port = e.port;
    return SdkError::SUCCESS;
}

int tls_link_state(TlsLink* link) {
    return link ? link->client->state() : -1;
}
