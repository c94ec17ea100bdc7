#pragma once

// A DNS server a test plays on a loopback UDP port of its own: it takes the queries the client
// under test sends, one at a time while the client's event loop turns, and answers the last
// one with bytes the test builds.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/ignore_result.h"
#include "dante/runtime/event_loop.h"

class LoopbackDnsServer {
  public:
    LoopbackDnsServer() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            return;
        port_ = ntohs(addr.sin_port);
    }
    ~LoopbackDnsServer() {
        if (fd_ >= 0) close(fd_);
    }
    LoopbackDnsServer(const LoopbackDnsServer&) = delete;
    LoopbackDnsServer& operator=(const LoopbackDnsServer&) = delete;

    // 0 when the socket could not be bound.
    std::uint16_t port() const { return port_; }

    // The next query that comes within `limitMs`, turning `loop` between looks: its bytes, or
    // none.
    const std::vector<std::uint8_t>& receive(EventLoop* loop, int limitMs) {
        query_.clear();
        for (int waited = 0; waited < limitMs; waited += 20) {
            IgnoreResult(processOnce(loop),
                         "a failed pass reports itself; the loop's own bound ends the wait");
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            query_.assign(512, 0);
            socklen_t length = sizeof from_;
            const ssize_t n = recvfrom(fd_, query_.data(), query_.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from_), &length);
            query_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            break;
        }
        return query_;
    }

    // The question name of the last query received, dotted, without a trailing dot ("" when
    // none came).
    std::string questionName() const {
        std::string name;
        for (std::size_t at = 12; at < query_.size() && query_[at] != 0; at += query_[at] + 1u) {
            if (!name.empty()) name += '.';
            name.append(reinterpret_cast<const char*>(&query_[at + 1]), query_[at]);
        }
        return name;
    }

    // Answers the last query received with `bytes`, under that query's id (or, with
    // `keepId`, under the id the bytes carry).
    void reply(std::vector<std::uint8_t> bytes, bool keepId = false) {
        if (!keepId) {
            bytes[0] = query_[0];
            bytes[1] = query_[1];
        }
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from_),
               sizeof from_);
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<std::uint8_t> query_;
    sockaddr_in from_{};
};
