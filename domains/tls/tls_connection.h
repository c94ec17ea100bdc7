#pragma once

// A connection of the TLS link once it stands: reads frames from the server and writes ours,
// all on the link's I/O thread. Received messages and the end of the connection go to the
// callbacks the client gives; they too run on the I/O thread.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "domains/tls/tls_frame.h"

struct TlsConnectionCallbacks {
    std::function<void(std::uint32_t type, std::vector<std::uint8_t> payload)> message;
    std::function<void()> failed;  // the connection has ended; the owner ends the link
};

class connection_base {
  public:
    virtual ~connection_base() = default;
    virtual void start() = 0;
    virtual void write(std::vector<std::uint8_t> frame) = 0;
    virtual void close() = 0;
};

template <typename Stream>
class stream_connection : public connection_base,
                          public std::enable_shared_from_this<stream_connection<Stream>> {
  public:
    stream_connection(std::unique_ptr<Stream> stream, std::uint32_t expectedSync,
                      TlsConnectionCallbacks callbacks)
        : stream_(std::move(stream)),
          expectedSync_(expectedSync),
          callbacks_(std::move(callbacks)) {}

    void start() override { readHeader(); }

    void write(std::vector<std::uint8_t> frame) override {
        if (closed_) return;
        writes_.push_back(std::move(frame));
        if (writes_.size() == 1) writeNext();
    }

    void close() override {
        if (closed_) return;
        closed_ = true;
        asio::error_code ignored;
        stream_->lowest_layer().close(ignored);
    }

  private:
    void fail() {
        if (closed_) return;
        close();
        callbacks_.failed();
    }

    // A server that leaves Nagle's algorithm on holds each small message back until the one
    // before it is acknowledged, and the kernel delays that acknowledgement (up to 40 ms here,
    // more elsewhere) in the hope of sending it with our answer. The answers of the relays come
    // as several small messages, so each would wait. Acknowledging what was just read at once
    // releases the next; the kernel drops back to delayed acknowledgements by itself, so this
    // is done after every read.
    void acknowledgeAtOnce() {
#ifdef TCP_QUICKACK
        asio::error_code ignored;
        stream_->lowest_layer().set_option(QuickAck(true), ignored);
#endif
    }

    void readHeader() {
        auto self = this->shared_from_this();
        asio::async_read(*stream_, asio::buffer(header_),
                         [self](const asio::error_code& ec, std::size_t) {
                             if (ec) return self->fail();
                             self->acknowledgeAtOnce();
                             self->onHeader();
                         });
    }

    void onHeader() {
        TlsFrameHeader h;
        DecodeTlsFrameHeader(header_, sizeof header_, &h);
        switch (CheckTlsFrameHeader(h, expectedSync_)) {
            case TlsFrameCheck::BadSync:
                std::fprintf(stderr, "Bad Sync String (expected=%u, received=%u).", expectedSync_,
                             h.sync);
                return fail();
            case TlsFrameCheck::TooLarge:
                std::fprintf(stderr, "Message too large (limit=%u, received=%u).\n",
                             kTlsLinkMaxPayload, h.length);
                return fail();
            case TlsFrameCheck::Ok:
                break;
        }
        type_ = h.type;
        payload_.assign(h.length, 0);
        if (h.length == 0) return onPayload();
        auto self = this->shared_from_this();
        asio::async_read(*stream_, asio::buffer(payload_),
                         [self](const asio::error_code& ec, std::size_t) {
                             if (ec) return self->fail();
                             self->acknowledgeAtOnce();
                             self->onPayload();
                         });
    }

    void onPayload() {
        callbacks_.message(type_, std::move(payload_));
        payload_ = {};
        readHeader();
    }

    void writeNext() {
        auto self = this->shared_from_this();
        asio::async_write(*stream_, asio::buffer(writes_.front()),
                          [self](const asio::error_code& ec, std::size_t) {
                              if (ec) return self->fail();
                              self->writes_.pop_front();
                              if (!self->writes_.empty()) self->writeNext();
                          });
    }

#ifdef TCP_QUICKACK
    using QuickAck = asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_QUICKACK>;
#endif

    std::unique_ptr<Stream> stream_;
    std::uint32_t expectedSync_;
    TlsConnectionCallbacks callbacks_;
    std::uint8_t header_[kTlsFrameHeaderSize] = {};
    std::uint32_t type_ = 0;
    std::vector<std::uint8_t> payload_;
    std::deque<std::vector<std::uint8_t>> writes_;
    bool closed_ = false;
};

using tcp_connection = stream_connection<asio::ip::tcp::socket>;
using tls_tcp_connection = stream_connection<asio::ssl::stream<asio::ip::tcp::socket>>;
