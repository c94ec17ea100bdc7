/*
 * Runs the HTTPS endpoints of the simulated Domain Manager on a cpp-httplib SSL server bound to
 * 127.0.0.1. For the silent fault it runs a bare TCP listener instead, which accepts and holds
 * connections. HttpsServer loads its certificate through the SSL context callback and answers the
 * identify request and both login routes from the shared DdmOptions. It counts requests in the
 * caller's DdmHttpCounters and asks servicePort for the link port at each accepted login. Its
 * listen loop runs on its own thread: start waits until that loop runs, and stop wakes any stalled
 * handler before stopping the loop and joining the thread.
 */
#include "sim/ddm/https_side.h"

#include <httplib.h>
#include <jansson.h>
#include <openssl/ssl.h>

#include <asio.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Takes ownership of `value` and releases it after dumping; a failed dump gives an empty string.
std::string Json(json_t* value) {
    char* text = json_dumps(value, JSON_COMPACT);
    std::string out = text ? text : "";
    free(text);
    json_decref(value);
    return out;
}

// 0 means the fault is not an HTTP status fault, which login reads as false.
int FaultStatus(DdmFault fault) {
    switch (fault) {
        case DdmFault::Http401:
            return 401;
        case DdmFault::Http403:
            return 403;
        case DdmFault::Http500:
            return 500;
        default:
            return 0;
    }
}

class HttpsServer : public DdmHttpsSide {
  public:
    // server_ is declared after every member its setup callback reads, so they are built before
    // it. The options and certificates are held by reference and must outlive this object.
    HttpsServer(const DdmOptions& options, const CertAndKey& primary, const CertAndKey* other,
                std::function<std::uint16_t()> servicePort, DdmHttpCounters* counters)
        : options_(options),
          primary_(primary),
          other_(other),
          servicePort_(std::move(servicePort)),
          counters_(counters),
          server_([this](SSL_CTX& ctx) { return setup(ctx); }) {
        // One request per connection: a connection kept open would hold a worker, and with it
        // stop(), for the library's keep-alive time.
        server_.set_keep_alive_max_count(1);
        // Every identify request is counted, stalled ones included.
        server_.Get("/dapi", [this](const httplib::Request&, httplib::Response& res) {
            ++counters_->identifies;
            if (options_.fault == DdmFault::Stall) {
                // Held until the server stops (bounded, so a forgotten stop cannot hang it).
                std::unique_lock<std::mutex> lock(stallMutex_);
                // stopping_ is read under the mutex that stop() sets it under, so a stop that
                // lands before the wait still ends it at once. The handler then returns with no
                // content set.
                stallEnded_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_; });
                return;
            }
            if (options_.fault == DdmFault::MalformedIdentify)
                res.set_content("<html>identify</html>", "text/html");
            else
                res.set_content(options_.versions, "application/json");
        });
        server_.Post("/api/login", [this](const httplib::Request& req, httplib::Response& res) {
            login(1, req, res);
        });
        server_.Post("/dapi/v2/login", [this](const httplib::Request& req, httplib::Response& res) {
            login(2, req, res);
        });
    }

    // Port 0 lets the library pick a free port and return it. A named port is used if its bind
    // succeeds, and -1 stands for a failed bind.
    bool start(std::uint16_t port, std::string* error) override {
        const int bound = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                                    : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
        if (!server_.is_valid() || bound <= 0) {
            *error = "HTTPS: cannot listen on 127.0.0.1:" + std::to_string(port);
            return false;
        }
        port_ = static_cast<std::uint16_t>(bound);
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            // Lets the wait below end early when listen_after_bind returns without the loop ever
            // running.
            listenEnded_ = true;
        });
        // The library's stop() does nothing until its loop has started, so a stop that came
        // earlier would leave the loop running for ever: wait (bounded) for it to start.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.is_running() && !listenEnded_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Reached when the loop ended at once or ten seconds passed without it running.
        if (!server_.is_running()) {
            *error = "HTTPS: the server did not start";
            stop();
            return false;
        }
        return true;
    }
    std::uint16_t port() const override { return port_; }
    void stop() override {
        // Returns at once when no thread was started or it was already joined, so the destructor
        // may call this after an explicit stop.
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(stallMutex_);
            // Set under the mutex the stalled handler waits on, so its predicate cannot miss the
            // change between checking and sleeping.
            stopping_ = true;
        }
        stallEnded_.notify_all();
        // Ending the listen loop lets thread_ finish, so the join below returns.
        server_.stop();
        thread_.join();
    }
    ~HttpsServer() override { stop(); }

  private:
    // Called by the library for its SSL context; a false result fails the setup. The certificate
    // callback is installed only when `other` is given.
    bool setup(SSL_CTX& ctx) {
        if (!UseIdentity(&ctx, primary_)) return false;
        if (other_) SSL_CTX_set_cert_cb(&ctx, &HttpsServer::PickCertificate, this);
        return true;
    }

    // The wrong-key fault: the identify connection sees the usual key, every later one another.
    static int PickCertificate(SSL* ssl, void* self) {
        auto* me = static_cast<HttpsServer*>(self);
        // Called at each handshake, and handshakes can run on different worker threads, so the
        // counter is atomic. The first handshake keeps the primary identity and every later one
        // switches to `other`. Returning 0 fails that handshake.
        if (me->handshakes_++ == 0) return 1;
        return UseIdentity(ssl, *me->other_) ? 1 : 0;
    }

    void login(int version, const httplib::Request& req, httplib::Response& res) {
        // The checks run in order. An HTTP status fault refuses every login before the form is
        // read; after that, the malformed and empty faults answer whatever the credentials.
        if (const int status = FaultStatus(options_.fault)) {
            ++counters_->loginsRefused;
            res.status = status;
            // Version 1 errors carry the status as text, e.g. {"error":"401"}; version 2 errors
            // carry a message instead.
            res.set_content(version == 1
                                ? Json(json_pack("{s:s}", "error", std::to_string(status).c_str()))
                                : Json(json_pack("{s:s}", "message", "refused")),
                            "application/json");
            return;
        }
        if (options_.fault == DdmFault::MalformedLogin)
            return res.set_content("<html>login</html>", "text/html");
        if (options_.fault == DdmFault::EmptyLogin) return res.set_content("", "application/json");
        const std::string user = req.get_param_value("username");
        const std::string password = req.get_param_value("password");
        bool known = false;
        // Any matching name and password pair is accepted; a form field that is not there reads as
        // an empty string.
        for (const DdmUser& u : options_.users) known |= u.name == user && u.password == password;
        if (!known) {
            ++counters_->loginsRefused;
            res.status = 401;
            res.set_content(version == 1 ? Json(json_pack("{s:s}", "error", "401"))
                                         : Json(json_pack("{s:s}", "message", "unauthorised")),
                            "application/json");
            return;
        }
        ++counters_->loginsAccepted;
        // Read at each accepted login, so the answer follows the link's current port.
        const std::uint16_t port = servicePort_();
        const std::string service = options_.serviceHost + ":" + std::to_string(port);
        res.set_content(version == 1
                            ? Json(json_pack("{s:s, s:s}", "authToken", options_.token.c_str(),
                                             "service", service.c_str()))
                            : Json(json_pack("{s:s, s:i}", "authToken", options_.token.c_str(),
                                             "servicePort", static_cast<int>(port))),
                        "application/json");
    }

    const DdmOptions& options_;
    const CertAndKey& primary_;
    const CertAndKey* other_;
    std::function<std::uint16_t()> servicePort_;
    DdmHttpCounters* counters_;
    std::atomic<int> handshakes_{0};
    std::atomic<bool> listenEnded_{false};
    std::mutex stallMutex_;
    std::condition_variable stallEnded_;
    // Guarded by stallMutex_.
    bool stopping_ = false;
    httplib::SSLServer server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

// Plays a server that accepts TCP connections and never answers, so a client's TLS handshake is
// left waiting.
class SilentListener : public DdmHttpsSide {
  public:
    bool start(std::uint16_t port, std::string* error) override {
        asio::error_code ec;
        const asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
        acceptor_.open(at.protocol(), ec);
        if (!ec) acceptor_.bind(at, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            *error = "HTTPS: cannot listen on 127.0.0.1:" + std::to_string(port);
            return false;
        }
        // With port 0 the system chose the port, and local_endpoint reports it.
        port_ = acceptor_.local_endpoint().port();
        accept();
        thread_ = std::thread([this] { io_.run(); });
        return true;
    }
    std::uint16_t port() const override { return port_; }
    void stop() override {
        if (!thread_.joinable()) return;
        // The acceptor and held sockets belong to the I/O thread, so they are closed there. With
        // nothing left to wait on, io_.run returns and the join ends.
        asio::post(io_, [this] {
            asio::error_code ignored;
            acceptor_.close(ignored);
            held_.clear();
        });
        thread_.join();
    }
    ~SilentListener() override { stop(); }

  private:
    void accept() {
        acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket s) {
            // An error, such as the acceptor being closed by stop(), ends the accept chain.
            if (ec) return;
            held_.push_back(std::move(s));  // held open, never read
            accept();
        });
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_{io_};
    std::vector<asio::ip::tcp::socket> held_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

}  // namespace

std::unique_ptr<DdmHttpsSide> MakeDdmHttpsServer(const DdmOptions& options,
                                                 const CertAndKey& primary, const CertAndKey* other,
                                                 std::function<std::uint16_t()> servicePort,
                                                 DdmHttpCounters* counters) {
    return std::make_unique<HttpsServer>(options, primary, other, std::move(servicePort), counters);
}

std::unique_ptr<DdmHttpsSide> MakeSilentListener() {
    return std::make_unique<SilentListener>();
}
