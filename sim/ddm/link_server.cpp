#include "sim/ddm/link_server.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <deque>
#include <set>

#include "domains/tls/tls_frame.h"
#include "sim/ddm/domain_list_builder.h"

using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

class LinkSession;

struct DdmLinkServer::Impl {
    DdmOptions options;
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread thread;
    // Guards stats, the three hooks and options.domains, which other threads read or replace.
    std::mutex mutex;
    std::condition_variable changed;
    DdmLinkStats stats;
    PayloadHook hook;
    SessionPayloadHook sessionHook;
    SessionClosedHook closedHook;
    // Read and incremented only in accept, on the I/O thread.
    std::uint64_t nextSession = 1;
    std::set<std::shared_ptr<LinkSession>> sessions;  // I/O thread only

    // Applies f to the stats under the lock, then wakes every waitFor caller after releasing it.
    template <typename F>
    void update(F f) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            f(stats);
        }
        changed.notify_all();
    }
    void accept();
};

class LinkSession : public std::enable_shared_from_this<LinkSession> {
  public:
    // The stream is built on the shared TLS context, so it presents the identity loaded in
    // DdmLinkServer's constructor.
    LinkSession(DdmLinkServer::Impl& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket), server.tls), id_(server.nextSession++) {}

    bool authorised() const { return authorised_; }
    std::uint64_t id() const { return id_; }

    void start() {
        // No handshake or read is started, so the socket stays open in the sessions set until
        // stop() ends it.
        if (server_.options.fault == DdmFault::SilentLink) return;  // held open until stop()
        auto self = shared_from_this();
        stream_.async_handshake(asio::ssl::stream_base::server, [self](const asio::error_code& ec) {
            if (ec) return self->end();
            self->server_.update([](DdmLinkStats& s) { ++s.handshakes; });
            if (self->server_.options.fault == DdmFault::CloseAfterHandshake) return self->end();
            self->readHeader();
        });
    }

    // Queues the bytes and starts writing only when the queue was empty, so at most one
    // async_write is in flight on the stream. Writes after end() are dropped.
    void write(std::vector<std::uint8_t> bytes) {
        if (ended_) return;
        writes_.push_back(std::move(bytes));
        if (writes_.size() == 1) writeNext();
    }

    void end() {
        // Only the first call closes the socket, lowers the open count and fires the closed hook;
        // later calls do nothing.
        if (ended_) return;
        ended_ = true;
        asio::error_code ignored;
        stream_.lowest_layer().close(ignored);
        server_.update([](DdmLinkStats& s) { --s.open; });
        // Only authorised sessions report closing, matching the session payload hook, which sees
        // only authorised sessions. The hook is copied under the lock and called outside it.
        if (authorised_) {
            DdmLinkServer::SessionClosedHook closed;
            {
                std::lock_guard<std::mutex> lock(server_.mutex);
                closed = server_.closedHook;
            }
            if (closed) closed(id_);
        }
        // The temporary from shared_from_this keeps the session alive through the erase, and
        // pending handlers hold their own references.
        server_.sessions.erase(shared_from_this());
    }

  private:
    void readHeader() {
        auto self = shared_from_this();
        asio::async_read(stream_, asio::buffer(header_),
                         [self](const asio::error_code& ec, std::size_t) {
                             if (ec) return self->end();
                             TlsFrameHeader h;
                             // Every frame is read in two steps: the fixed header, checked against
                             // the client's sync value, then exactly h.length payload bytes.
                             DecodeTlsFrameHeader(self->header_, sizeof self->header_, &h);
                             if (CheckTlsFrameHeader(h, kTlsSyncClient) != TlsFrameCheck::Ok) {
                                 self->server_.update([](DdmLinkStats& s) { ++s.badFrames; });
                                 return self->end();
                             }
                             self->type_ = h.type;
                             self->payload_.assign(h.length, 0);
                             asio::async_read(self->stream_, asio::buffer(self->payload_),
                                              [self](const asio::error_code& read, std::size_t) {
                                                  if (read) return self->end();
                                                  // onMessage reads the next header unless the session
                                                  // has ended.
                                                  self->onMessage();
                                              });
                         });
    }

    void onMessage() {
        DdmLinkServer::Impl& s = server_;
        switch (type_) {
            case kTlsMessageOpening:
                s.update([](DdmLinkStats& st) { ++st.openings; });
                break;
            case kTlsMessageToken:
                // The token must match options.token byte for byte; a mismatch ends the session.
                if (std::string(payload_.begin(), payload_.end()) != s.options.token) {
                    s.update([](DdmLinkStats& st) { ++st.tokensRefused; });
                    return end();
                }
                authorised_ = true;
                s.update([](DdmLinkStats& st) { ++st.tokensAccepted; });
                // Each accepted token sends a list, so a repeated token gets another one.
                sendDomainList();
                break;
            case kTlsMessageKeepalive:
                s.update([](DdmLinkStats& st) { ++st.keepalives; });
                break;
            case kTlsMessagePayload: {
                DdmLinkServer::PayloadHook hook;
                DdmLinkServer::SessionPayloadHook sessionHook;
                {
                    std::lock_guard<std::mutex> lock(s.mutex);
                    hook = s.hook;
                    sessionHook = s.sessionHook;
                }
                // The plain hook sees the payloads of every session, authorised or not; the
                // session hook sees only those of authorised ones.
                if (hook) hook(payload_);
                if (sessionHook && authorised_) sessionHook(id_, payload_);
                s.update([](DdmLinkStats& st) { ++st.payloads; });
                break;
            }
            // Unknown types are ignored and reading goes on.
            default:
                break;
        }
        readHeader();
    }

    void sendDomainList() {
        const DdmFault fault = server_.options.fault;
        if (fault == DdmFault::NoDomainList) return;
        std::vector<std::uint8_t> list;
        {
            // Built under the lock because DdmLinkServer::sendDomainList may replace
            // options.domains from another thread.
            std::lock_guard<std::mutex> lock(server_.mutex);
            DdmListShape shape;
            shape.includeAdHoc = server_.options.listIncludesAdHoc;
            list = BuildDomainList(server_.options.domains, shape);
        }
        // Not a domain list at all: a leading block of the wrong type and bytes that mean nothing.
        if (fault == DdmFault::GarbageList) list = {0x00, 0x08, 0x00, 0x07, 0xDE, 0xAD, 0xBE, 0xEF};
        // The bad-sync fault frames the list with the client's sync value instead of the server's.
        const std::uint32_t sync =
            server_.options.fault == DdmFault::BadSync ? kTlsSyncClient : kTlsSyncServer;
        write(EncodeTlsFrame(sync, kTlsMessageDomainList, list.data(), list.size()));
    }

    void writeNext() {
        auto self = shared_from_this();
        asio::async_write(stream_, asio::buffer(writes_.front()),
                          [self](const asio::error_code& ec, std::size_t) {
                              if (ec) return self->end();
                              // The front buffer is popped only after it has been written, so its
                              // bytes stay valid for the whole write.
                              self->writes_.pop_front();
                              if (!self->writes_.empty()) self->writeNext();
                          });
    }

    DdmLinkServer::Impl& server_;
    TlsStream stream_;
    std::uint8_t header_[kTlsFrameHeaderSize] = {};
    std::uint32_t type_ = 0;
    std::vector<std::uint8_t> payload_;
    std::deque<std::vector<std::uint8_t>> writes_;
    bool authorised_ = false;
    bool ended_ = false;
    std::uint64_t id_;
};

void DdmLinkServer::Impl::accept() {
    acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
        // Fails once stop() has closed the acceptor, which ends the accept chain.
        if (ec) return;
        // The relays answer with small messages in quick succession: none waits for an ACK,
        // unless asked to behave like a server that keeps the socket default.
        if (!options.nagle) {
            asio::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
        }
        update([](DdmLinkStats& s) {
            ++s.connections;
            ++s.open;
        });
        auto session = std::make_shared<LinkSession>(*this, std::move(socket));
        // Kept in sessions before start, so the session outlives its first handler even when start
        // arms none.
        sessions.insert(session);
        session->start();
        accept();
    });
}

DdmLinkServer::DdmLinkServer(DdmOptions options, const CertAndKey& identity)
    : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    UseIdentity(impl_->tls.native_handle(), identity);
}

DdmLinkServer::~DdmLinkServer() {
    stop();
}

bool DdmLinkServer::start(std::string* error) {
    asio::error_code ec;
    // linkPort 0 asks for any free port; port_ then holds the one chosen.
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), impl_->options.linkPort);
    impl_->acceptor.open(at.protocol(), ec);
    if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(at, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = "TLS link: cannot listen on 127.0.0.1:" + std::to_string(impl_->options.linkPort) +
                 ": " + ec.message();
        return false;
    }
    port_ = impl_->acceptor.local_endpoint().port();
    // The first accept is armed before the thread starts, so io.run has work and does not return
    // at once.
    impl_->accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
    return true;
}

void DdmLinkServer::stop() {
    if (!impl_->thread.joinable()) return;
    asio::post(impl_->io, [this] {
        asio::error_code ignored;
        impl_->acceptor.close(ignored);
        // Walks a copy, because each end() erases its session from the set.
        auto sessions = impl_->sessions;
        for (const auto& s : sessions) s->end();
    });
    // The sessions end on the I/O thread; once the acceptor and every socket are closed the
    // loop runs out of work and the thread ends.
    impl_->thread.join();
}

DdmLinkStats DdmLinkServer::stats() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->stats;
}

// Returns false if `done` is still false after `limit`. `done` runs with impl_->mutex held, so it
// must not call stats() or anything else that takes that mutex.
bool DdmLinkServer::waitFor(const std::function<bool(const DdmLinkStats&)>& done,
                            std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return done(impl_->stats); });
}

void DdmLinkServer::setPayloadHook(PayloadHook hook) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->hook = std::move(hook);
}

void DdmLinkServer::setSessionHooks(SessionPayloadHook payload, SessionClosedHook closed) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->sessionHook = std::move(payload);
    impl_->closedHook = std::move(closed);
}

void DdmLinkServer::sendTo(std::uint64_t session, std::uint32_t type,
                           const std::vector<std::uint8_t>& payload) {
    auto bytes = EncodeTlsFrame(kTlsSyncServer, type, payload.data(), payload.size());
    // The frame is encoded on the caller's thread and delivered on the I/O thread. An unknown or
    // unauthorised session id drops it without notice.
    asio::post(impl_->io, [this, session, bytes = std::move(bytes)] {
        for (const auto& s : impl_->sessions)
            if (s->id() == session && s->authorised()) s->write(bytes);
    });
}

void DdmLinkServer::sendRaw(const std::vector<std::uint8_t>& bytes) {
    // Goes to every authorised session open when the post runs; the bytes are sent as given, with
    // no framing added.
    asio::post(impl_->io, [this, bytes] {
        for (const auto& s : impl_->sessions)
            if (s->authorised()) s->write(bytes);
    });
}

void DdmLinkServer::send(std::uint32_t type, const std::vector<std::uint8_t>& payload) {
    sendRaw(EncodeTlsFrame(kTlsSyncServer, type, payload.data(), payload.size()));
}

void DdmLinkServer::sendDomainList(const std::vector<DdmDomain>& domains,
                                   const DdmListShape& shape) {
    // Only a full list replaces the stored domains, so sessions authorised later receive it as
    // their first list. A partial update is sent but not kept.
    if (!shape.partial) {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->options.domains = domains;
    }
    send(kTlsMessageDomainList, BuildDomainList(domains, shape));
}
