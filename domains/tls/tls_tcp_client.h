#pragma once

// The TLS link's client: one connection to the Domain Manager's service port, made and served
// on a private I/O thread that exists from connect to disconnect. Everything the thread learns
// goes through the EventQueue; the owner's thread drains it and ends failed connections.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dante/runtime/sdk_error.h"
#include "domains/tls/event_queue.h"

namespace asio {
class io_context;
namespace ssl {
class context;
}
}  // namespace asio
class connection_base;
struct TlsConnectAttempt;

enum TlsClientState : int {
    kTlsClientCreated = 0,
    kTlsClientConfigured = 1,
    kTlsClientConnecting = 2,
    kTlsClientConnected = 3,
};

// How long resolving, connecting and the handshake may take together before the attempt is
// given up: a server that accepts and then stays silent must not hold the link in
// "connecting" for ever.
inline constexpr std::uint32_t kTlsConnectTimeoutMs = 15000;

struct TlsEndpoint {
    std::uint32_t address = 0;  // IPv4, host order
    std::uint16_t port = 0;
};

class TlsTcpClient {
  public:
    TlsTcpClient();
    ~TlsTcpClient();
    TlsTcpClient(const TlsTcpClient&) = delete;
    TlsTcpClient& operator=(const TlsTcpClient&) = delete;

    SdkError setCertificateAuthority(const std::string& pem);
    SdkError setPinnedPublicKey(const std::string& pin);
    void setConnectTimeout(std::uint32_t ms) { connectTimeoutMs_ = ms; }

    // False (nothing done) unless configured and not connected. With `address` (IPv4, host
    // order) the connection goes there and `host` is not resolved: the name of a server found
    // by multicast DNS, which the system resolver may not know.
    bool connect(const std::string& host, std::uint16_t port, std::uint32_t address = 0);
    // False (nothing done) unless connecting or connected; returns after the I/O thread ended.
    bool disconnect();
    // Ends the connection of `generation` after the I/O thread reported its failure; false when
    // that connection is gone already.
    bool finishFailed(std::uint64_t generation);
    // Dropped while no connection stands.
    void send(std::uint32_t type, const void* payload, std::size_t length);

    int state() const { return state_.load(); }
    std::uint64_t generation() const { return generation_.load(); }
    bool endpoint(bool local, TlsEndpoint* out);
    EventQueue& queue() { return queue_; }

  private:
    void startAttempt(std::shared_ptr<TlsConnectAttempt> attempt, std::string host,
                      std::uint16_t port, std::uint32_t address);
    // Connects to the attempt's endpoints, then makes the handshake.
    void connectEndpoints(const std::shared_ptr<TlsConnectAttempt>& attempt);
    void onConnected(const std::shared_ptr<TlsConnectAttempt>& attempt);
    void fail(std::uint64_t generation);

    std::unique_ptr<asio::ssl::context> tls_;
    std::string pin_;
    std::uint32_t connectTimeoutMs_ = kTlsConnectTimeoutMs;
    std::atomic<int> state_{kTlsClientCreated};
    std::atomic<std::uint64_t> generation_{0};
    std::unique_ptr<asio::io_context> io_;
    std::thread thread_;
    std::mutex mutex_;  // guards conn_ and the endpoints, shared with the I/O thread
    std::shared_ptr<connection_base> conn_;
    TlsEndpoint local_, remote_;
    EventQueue queue_;
    bool queueOpen_ = false;
};
