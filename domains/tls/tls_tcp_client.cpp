/*
 * Implements TlsTcpClient with asio and OpenSSL. setCertificateAuthority builds the TLS context
 * and opens the event queue, which brings the client to Configured, the state connect requires.
 * connect creates a fresh io_context and a TlsConnectAttempt that runs on a new I/O thread: it
 * resolves or takes the given address, connects, handshakes under one deadline, then hands the
 * stream to a tls_tcp_connection. Outcomes are pushed onto the queue tagged with the connection's
 * generation. disconnect stops and joins the thread, clears the queue and increments the
 * generation so that stale entries are ignored.
 */
#include "domains/tls/tls_tcp_client.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <cstdio>

#include "domains/tls/key_fingerprint.h"
#include "domains/tls/tls_connection.h"

using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

// One connection attempt, alive on the I/O thread until the connection stands or fails.
struct TlsConnectAttempt {
    TlsConnectAttempt(asio::io_context& io, asio::ssl::context& tls)
        : resolver(io), stream(std::make_unique<TlsStream>(io, tls)), deadline(io) {}
    std::uint64_t generation = 0;
    tcp::resolver resolver;
    std::unique_ptr<TlsStream> stream;
    asio::steady_timer deadline;
    std::vector<tcp::endpoint> endpoints;  // resolved, or the one address given
    bool timedOut = false;

    // After the deadline fired, the cancelled resolve or closed socket shows up as an abort error,
    // which is reported as a timeout instead.
    std::string why(const asio::error_code& ec) const {
        return timedOut ? "Connection timed out" : ec.message();
    }
};

namespace {

// The certificate authority text must hold at least one certificate.
bool HoldsCertificate(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return false;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // X509_free accepts null, so freeing before the check is valid when nothing was read; only the
    // first certificate is parsed.
    X509_free(cert);
    return cert != nullptr;
}

// Chain verification decides for every certificate; the pin, when there is one, must in
// addition match the server's own certificate. The host name is never compared.
bool VerifyPeer(const std::string& pin, bool preverified, asio::ssl::verify_context& ctx) {
    if (!preverified) return false;
    X509_STORE_CTX* store = ctx.native_handle();
    // Depth 0 is the server's own certificate, the only one compared with the pin; without a pin,
    // chain verification alone decides.
    if (pin.empty() || X509_STORE_CTX_get_error_depth(store) != 0) return true;
    const std::string fingerprint = KeyFingerprintOf(X509_STORE_CTX_get_current_cert(store));
    // A fingerprint that could not be computed comes back empty and rejects the certificate.
    if (fingerprint.empty()) {
        std::printf("get_x509_fingerprint failed...\n");
        std::fflush(stdout);
        return false;
    }
    return fingerprint == pin;
}

TlsEndpoint ToEndpoint(const tcp::endpoint& e) {
    TlsEndpoint out;
    // A non-IPv4 endpoint keeps address 0; only its port is taken.
    if (e.address().is_v4()) out.address = e.address().to_v4().to_uint();
    out.port = e.port();
    return out;
}

}  // namespace

TlsTcpClient::TlsTcpClient() = default;

TlsTcpClient::~TlsTcpClient() {
    disconnect();
}

SdkError TlsTcpClient::setCertificateAuthority(const std::string& pem) {
    // A running attempt or connection uses the current context.
    if (state_ == kTlsClientConnecting || state_ == kTlsClientConnected)
        return SdkError::INVALIDSTATE;
    try {
        // Clears OpenSSL's error queue so errors left by earlier calls do not surface in the
        // context setup below.
        ERR_clear_error();
        if (!HoldsCertificate(pem)) throw std::runtime_error("no certificate in the given text");
        auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        tls->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
        tls->add_certificate_authority(asio::buffer(pem));
        // The new context replaces the old one only after every step succeeded; on an exception
        // the previous authority stays in force and FAULT is returned.
        tls_ = std::move(tls);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to initialise tls_tcp_client: %s\n", e.what());
        return SdkError::FAULT;
    }
    // The queue is opened once, on the first successful call; later calls only replace the
    // context.
    if (!queueOpen_) {
        const SdkError e = queue_.open();
        if (e != SdkError::SUCCESS) {
            std::fprintf(stderr, "Failed to initialise tls_tcp_client: %s\n",
                         SdkErrorText(e).c_str());
            return e;
        }
        queueOpen_ = true;
    }
    if (state_ == kTlsClientCreated) state_ = kTlsClientConfigured;
    return SdkError::SUCCESS;
}

SdkError TlsTcpClient::setPinnedPublicKey(const std::string& pin) {
    // rfind with position 0 tests whether the pin starts with kKeyFingerprintPrefix. The empty pin
    // is accepted and removes pinning; beyond the prefix nothing is checked.
    if (!pin.empty() && pin.rfind(kKeyFingerprintPrefix, 0) != 0) {
        std::fprintf(stderr, "Failed to set pinned public key for tls_tcp_client: %s\n",
                     "a pin starts with sha256//");
        return SdkError::FAULT;
    }
    pin_ = pin;
    return SdkError::SUCCESS;
}

bool TlsTcpClient::connect(const std::string& host, std::uint16_t port, std::uint32_t address) {
    if (state_ != kTlsClientConfigured) return false;
    state_ = kTlsClientConnecting;
    // A fresh io_context for each connection, since disconnect stops and releases the previous
    // one.
    io_ = std::make_unique<asio::io_context>();
    auto attempt = std::make_shared<TlsConnectAttempt>(*io_, *tls_);
    attempt->generation = generation_;
    // The pin is copied into the callback, so a later setPinnedPublicKey leaves this connection
    // alone and applies from the next connect.
    const std::string pin = pin_;
    attempt->stream->set_verify_callback([pin](bool preverified, asio::ssl::verify_context& ctx) {
        return VerifyPeer(pin, preverified, ctx);
    });
    // This only queues asynchronous work on io_; none of it runs until the thread below calls run.
    startAttempt(attempt, host, port, address);
    thread_ = std::thread([io = io_.get()] {
        // The work guard keeps run from returning once the attempt's handlers are done, so writes
        // and closes posted later still execute; only io_->stop in disconnect ends the thread.
        auto work = asio::make_work_guard(*io);
        io->run();
    });
    return true;
}

void TlsTcpClient::startAttempt(std::shared_ptr<TlsConnectAttempt> attempt, std::string host,
                                std::uint16_t port, std::uint32_t address) {
    // One timer bounds resolve, connect and handshake together. With 15000 ms, a 10 s connect
    // followed by a stalled handshake fails at 15 s. On expiry the handler marks the attempt timed
    // out, cancels the resolve and closes the socket, so whichever step is pending fails.
    attempt->deadline.expires_after(std::chrono::milliseconds(connectTimeoutMs_));
    attempt->deadline.async_wait([attempt](const asio::error_code& ec) {
        // Also reached when onConnected cancels the timer; the aborted wait must not close the
        // established stream.
        if (ec) return;
        attempt->timedOut = true;
        attempt->resolver.cancel();
        asio::error_code ignored;
        attempt->stream->lowest_layer().close(ignored);
    });
    if (address != 0) {
        // address_v4 takes the host-order value as given.
        attempt->endpoints.emplace_back(asio::ip::address_v4(address), port);
        // Through the loop like a resolved name, so the attempt starts on the I/O thread.
        asio::post(attempt->resolver.get_executor(),
                   [this, attempt] { connectEndpoints(attempt); });
        return;
    }
    attempt->resolver.async_resolve(
        tcp::v4(), host, std::to_string(port),
        [this, attempt](const asio::error_code& ec, tcp::resolver::results_type results) {
            // Resolve errors, including cancellation by the deadline, become a Failed delivery.
            if (ec) {
                std::fprintf(stderr, "Resolve failed: %s\n", attempt->why(ec).c_str());
                return fail(attempt->generation);
            }
            // async_connect below tries these endpoints in order until one accepts.
            attempt->endpoints.assign(results.begin(), results.end());
            connectEndpoints(attempt);
        });
}

void TlsTcpClient::connectEndpoints(const std::shared_ptr<TlsConnectAttempt>& attempt) {
    // async_connect opens the socket anew for each endpoint, so a close by the deadline before
    // this point would not stop it; the flag is checked instead.
    if (attempt->timedOut) {
        std::fprintf(stderr, "Connect failed: %s\n", attempt->why({}).c_str());
        return fail(attempt->generation);
    }
    asio::async_connect(
        attempt->stream->lowest_layer(), attempt->endpoints,
        [this, attempt](const asio::error_code& ec, const tcp::endpoint&) {
            if (ec) {
                std::fprintf(stderr, "Connect failed: %s\n", attempt->why(ec).c_str());
                return fail(attempt->generation);
            }
            // Small messages that wait for each other's answers: send each at once
            // instead of holding it back until the previous one is acknowledged.
            asio::error_code ignored;
            attempt->stream->lowest_layer().set_option(tcp::no_delay(true), ignored);
            attempt->stream->async_handshake(asio::ssl::stream_base::client,
                                             [this, attempt](const asio::error_code& handshake) {
                                                 if (handshake) {
                                                     std::fprintf(stderr, "Handshake failed: %s\n",
                                                                  attempt->why(handshake).c_str());
                                                     return fail(attempt->generation);
                                                 }
                                                 onConnected(attempt);
                                             });
        });
}

void TlsTcpClient::onConnected(const std::shared_ptr<TlsConnectAttempt>& attempt) {
    attempt->deadline.cancel();
    const std::uint64_t generation = attempt->generation;
    asio::error_code ec;
    // Read while the attempt still owns the stream, before it moves into the connection; on error
    // the endpoint stays zero.
    const TlsEndpoint local = ToEndpoint(attempt->stream->lowest_layer().local_endpoint(ec));
    const TlsEndpoint remote = ToEndpoint(attempt->stream->lowest_layer().remote_endpoint(ec));
    TlsConnectionCallbacks callbacks;
    // Both callbacks capture this connection's generation, so after disconnect moved on, their
    // deliveries are ignored by the proxy or refused by finishFailed.
    callbacks.message = [this, generation](std::uint32_t type, std::vector<std::uint8_t> payload) {
        TlsLinkDelivery d;
        d.kind = TlsLinkDelivery::Kind::Message;
        d.generation = generation;
        d.type = type;
        d.payload = std::move(payload);
        queue_.push(std::move(d));
    };
    callbacks.failed = [this, generation] { fail(generation); };
    // The connection is given kTlsSyncServer, the sync word of frames the server sends.
    auto conn = std::make_shared<tls_tcp_connection>(std::move(attempt->stream), kTlsSyncServer,
                                                     std::move(callbacks));
    {
        // Published under the mutex because send and endpoint read conn_ and the endpoints from
        // the owner's thread.
        std::lock_guard<std::mutex> lock(mutex_);
        conn_ = conn;
        local_ = local;
        remote_ = remote;
        state_ = kTlsClientConnected;
    }
    conn->start();
    // Connected is pushed after state_ became Connected, so the owner sees state 3 when its
    // callback runs.
    TlsLinkDelivery d;
    d.kind = TlsLinkDelivery::Kind::Connected;
    d.generation = generation;
    queue_.push(std::move(d));
}

// Only queues: the connection is ended by finishFailed on the owner's thread, since disconnect
// joins the I/O thread.
void TlsTcpClient::fail(std::uint64_t generation) {
    TlsLinkDelivery d;
    d.kind = TlsLinkDelivery::Kind::Failed;
    d.generation = generation;
    queue_.push(std::move(d));
}

bool TlsTcpClient::disconnect() {
    const int s = state_;
    if (s != kTlsClientConnecting && s != kTlsClientConnected) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (conn_) asio::post(*io_, [conn = conn_] { conn->close(); });
    }
    // The close above runs before the stop takes effect only if the thread gets to it; either
    // way the socket is closed when its objects are released below, after the thread ended.
    io_->stop();
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        conn_.reset();
        local_ = remote_ = TlsEndpoint{};
    }
    io_.reset();  // releases the pending handlers and with them the sockets
    // Deliveries still queued from this connection are discarded, so none of them reach the
    // callbacks after disconnect returns.
    queue_.clear();
    queue_.drainWakeups();
    // Any of its deliveries that were already taken from the queue no longer match and are
    // ignored.
    ++generation_;
    // Back to Configured, ready for another connect with the same context.
    state_ = kTlsClientConfigured;
    return true;
}

bool TlsTcpClient::finishFailed(std::uint64_t generation) {
    // If the connection of generation 4 fails twice, the first Failed disconnects and raises the
    // generation to 5; the second finds 4 unequal to 5 and returns false.
    if (generation != generation_) return false;
    return disconnect();
}

void TlsTcpClient::send(std::uint32_t type, const void* payload, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a connection the message is dropped silently.
    if (!conn_) return;
    asio::post(*io_, [conn = conn_,
                      frame = EncodeTlsFrame(kTlsSyncClient, type, payload, length)]() mutable {
        conn->write(std::move(frame));
    });
}

bool TlsTcpClient::endpoint(bool local, TlsEndpoint* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != kTlsClientConnected || !conn_) return false;
    *out = local ? local_ : remote_;
    return true;
}
