#pragma once

// The Domain Manager's TLS link server on its service port: takes the opening message and the
// token, answers a good token with the domain list (or, as a fault, with nothing or garbage),
// counts keepalives and hands type-2 payloads to a hook. One I/O thread of its own; every public
// function is thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/ddm/ddm_options.h"
#include "sim/ddm/ddm_pki.h"
#include "sim/ddm/domain_list_builder.h"

struct DdmLinkStats {
    std::uint32_t connections = 0;  // TCP connections accepted
    std::uint32_t handshakes = 0;   // TLS handshakes completed
    std::uint32_t openings = 0;     // type-5 messages
    std::uint32_t tokensAccepted = 0;
    std::uint32_t tokensRefused = 0;
    std::uint32_t keepalives = 0;  // type-6 messages
    std::uint32_t payloads = 0;    // type-2 messages
    std::uint32_t badFrames = 0;   // wrong sync word or oversized length from the client
    std::uint32_t open = 0;        // connections standing now
};

class DdmLinkServer {
  public:
    using PayloadHook = std::function<void(const std::vector<std::uint8_t>& payload)>;

    DdmLinkServer(DdmOptions options, const CertAndKey& identity);
    ~DdmLinkServer();

    // Listens on 127.0.0.1 (options.linkPort, 0 for any).
    bool start(std::string* error);
    void stop();
    std::uint16_t port() const { return port_; }

    DdmLinkStats stats();
    // Waits until `done` holds for the stats, at most `limit`; false on time-out.
    bool waitFor(const std::function<bool(const DdmLinkStats&)>& done,
                 std::chrono::milliseconds limit);
    void setPayloadHook(PayloadHook hook);
    // The same with the id of the connection a payload came on, and the end of each
    // connection that presented a good token (the Domain Manager's relays answer per connection).
    using SessionPayloadHook =
        std::function<void(std::uint64_t session, const std::vector<std::uint8_t>& payload)>;
    using SessionClosedHook = std::function<void(std::uint64_t session)>;
    void setSessionHooks(SessionPayloadHook payload, SessionClosedHook closed);
    // Sends a framed message to one connection (nothing when it is gone).
    void sendTo(std::uint64_t session, std::uint32_t type,
                const std::vector<std::uint8_t>& payload);
    // Sends raw bytes to every connection that presented a good token.
    void sendRaw(const std::vector<std::uint8_t>& bytes);
    // Sends a framed message (server sync word) to every such connection.
    void send(std::uint32_t type, const std::vector<std::uint8_t>& payload);
    // Sends a domain list (a full one, or a partial update) to every such connection; a full
    // list also becomes the one later connections get.
    void sendDomainList(const std::vector<DdmDomain>& domains, const DdmListShape& shape = {});

    struct Impl;  // shared with the connections in the source file

  private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};
