// Figures of the Domain Manager side against the simulated Domain Manager on loopback:
// identify + login, TLS link connect, frames over the link each way, and how long a silent
// Domain Manager holds an identify with the default bounds.
//   build/bench/domains/bench_domains --benchmark_min_time=1 2>/dev/null
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/ignore_result.h"
#include "domains/auth/dapi_auth.h"
#include "domains/tls/tls_frame.h"
#include "domains/tls/tls_link.h"
#include "domains/trust/ddm_trust.h"
#include "sim/ddm/ddm_server.h"

namespace {

// Owns one event loop, created in the constructor and deleted in the destructor, and pumps it on
// demand.
struct Loop {
    Loop() {
        IgnoreResult(event_loop_new(&loop), "the tests check this; the benchmark only times it");
    }
    ~Loop() { event_loop_delete(loop); }
    template <typename F>
    bool until(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            IgnoreResult(processOnce(loop),
                         "a failed pass reports itself; the loop's own bound ends the wait");
        }
        return true;
    }
    EventLoop* loop = nullptr;
};

// Starts a simulated Domain Manager with the given fault; returns null when the server cannot
// start.
std::unique_ptr<DdmServer> Server(DdmFault fault = DdmFault::None) {
    DdmOptions options;
    options.fault = fault;
    auto server = std::make_unique<DdmServer>(options);
    std::string error;
    if (!server->start(&error)) return nullptr;
    return server;
}

// Keeps the last auth result and counts callbacks; waits compare count with a target so each step
// waits for exactly one new callback.
struct AuthRun {
    int last = -1;
    int count = 0;
    static void OnResult(dapi_auth*, int result, void* self) {
        static_cast<AuthRun*>(self)->last = result;
        ++static_cast<AuthRun*>(self)->count;
    }
};

void BM_IdentifyAndLogin(benchmark::State& state) {
    auto server = Server();
    Loop loop;
    AuthRun run;
    dapi_auth* auth = nullptr;
    IgnoreResult(dapi_auth_new(loop.loop, &AuthRun::OnResult, &run, &auth),
                 "the tests check this; the benchmark only times it");
    for (auto _ : state) {
        IgnoreResult(dapi_auth_identify(auth, "127.0.0.1", server->httpsPort()),
                     "the tests check this; the benchmark only times it");
        // The target is one more than the callbacks so far, so the wait ends on this identify's
        // result and not an earlier round's.
        int want = run.count + 1;
        loop.until([&] { return run.count == want; });
        IgnoreResult(dapi_auth_login(auth, "admin", "secret"),
                     "the tests check this; the benchmark only times it");
        want = run.count + 1;
        loop.until([&] { return run.count == want; });
        // Only the login's result is checked; any nonzero result marks the benchmark as errored.
        if (run.last != 0) state.SkipWithError("login failed");
    }
    dapi_auth_delete(auth);
}
BENCHMARK(BM_IdentifyAndLogin)->Unit(benchmark::kMillisecond)->UseRealTime();

// A TLS link with its own event loop, counting connect events, close events and received messages
// through callbacks that get this object back as user data.
struct LinkRun {
    // Declared before loop, so the link exists first; the destructor body removes its socket and
    // deletes it while the loop is still alive.
    TlsLink* link = tls_link_new(nullptr);
    Loop loop;
    int connected = 0, closed = 0;
    std::size_t received = 0;
    LinkRun() {
        // Trust is set to the built-in certificate authority before any connect is made.
        IgnoreResult(tls_link_set_certificate_authority(link, ddm_builtin_certificate_authority()),
                     "the tests check this; the benchmark only times it");
        IgnoreResult(tls_link_set_connection_callback(link,
                                                      [](TlsLink*, int e, void* self) {
                                                          auto* me = static_cast<LinkRun*>(self);
                                                          if (e == kTlsLinkConnected)
                                                              ++me->connected;
                                                          if (e == kTlsLinkClosed) ++me->closed;
                                                      }),
                     "the tests check this; the benchmark only times it");
        IgnoreResult(tls_link_set_message_callback(
                         link, [](TlsLink*, std::uint32_t, const std::uint8_t*, std::size_t,
                                  void* self) { ++static_cast<LinkRun*>(self)->received; }),
                     "the tests check this; the benchmark only times it");
        // The callbacks above cast their last argument back to LinkRun, so this must be set before
        // any event is processed.
        IgnoreResult(tls_link_set_user_data(link, this),
                     "the tests check this; the benchmark only times it");
        // Each read readiness on the link's socket calls tls_link_process, which is what runs the
        // callbacks; the link itself, not this, is the context here.
        IgnoreResult(event_loop_add_socket(
                         loop.loop, tls_link_socket(link), SocketReadiness::Read,
                         [](EventLoop*, int, void* l) {
                             IgnoreResult(tls_link_process(static_cast<TlsLink*>(l)),
                                          "fails only for a null link");
                         },
                         link),
                     "the tests check this; the benchmark only times it");
    }
    ~LinkRun() {
        // The socket is unwatched before the link is deleted so the loop holds no entry for a
        // deleted link.
        IgnoreResult(
            event_loop_remove_socket(loop.loop, tls_link_socket(link), SocketReadiness::Read),
            "the socket may be unwatched already");
        tls_link_delete(link);
    }
    // Waits for one more connect event or any new close event; returns true only when the connect
    // count reached its target, so a close ends the wait early as a failure.
    bool connect(std::uint16_t port) {
        const int want = connected + 1, closedBefore = closed;
        IgnoreResult(tls_link_connect(link, "127.0.0.1", port),
                     "the tests check this; the benchmark only times it");
        return loop.until([&] { return connected == want || closed > closedBefore; }) &&
               connected == want;
    }
};

void BM_TlsLinkConnect(benchmark::State& state) {
    auto server = Server();
    LinkRun run;
    for (auto _ : state) {
        if (!run.connect(server->linkPort())) {
            state.SkipWithError("connect failed");
            break;
        }
        // The disconnect is kept out of the timing, so each round times a connect alone.
        state.PauseTiming();
        IgnoreResult(tls_link_disconnect(run.link),
                     "the tests check this; the benchmark only times it");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TlsLinkConnect)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frames of `range(0)` payload bytes from the link to the server, a batch of 1000 per turn.
void BM_LinkFramesToServer(benchmark::State& state) {
    auto server = Server();
    LinkRun run;
    run.connect(server->linkPort());
    // The default token, the one a server started by Server() also holds, since Server() changes
    // only the fault.
    const std::string token = DdmOptions().token;
    IgnoreResult(tls_link_send(run.link, kTlsMessageToken, token.data(), token.size()),
                 "the tests check this; the benchmark only times it");
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::uint32_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            IgnoreResult(
                tls_link_send(run.link, kTlsMessagePayload, payload.data(), payload.size()),
                "the tests check this; the benchmark only times it");
        // sent counts across rounds and is compared with the server's running payload count, so
        // after the third round the wait is for payloads == 3000, all of this round's frames
        // included.
        sent += 1000;
        server->link().waitFor([&](const DdmLinkStats& s) { return s.payloads == sent; },
                               std::chrono::seconds(30));
    }
    // Rounds times 1000, so items per second is frames per second.
    state.SetItemsProcessed(state.iterations() * 1000);
}
// Process CPU time covers every thread of the process, not only the one sending.
BENCHMARK(BM_LinkFramesToServer)->Arg(64)->Arg(1400)->MeasureProcessCPUTime()->UseRealTime();

// Frames from the server through the event queue to the message callback.
void BM_LinkFramesFromServer(benchmark::State& state) {
    auto server = Server();
    LinkRun run;
    run.connect(server->linkPort());
    const std::string token = DdmOptions().token;
    IgnoreResult(tls_link_send(run.link, kTlsMessageToken, token.data(), token.size()),
                 "the tests check this; the benchmark only times it");
    // One message arrives after the token; waiting for it keeps it out of the timed counts.
    run.loop.until([&] { return run.received == 1; });  // the domain list
    // One 64-byte zero payload frame as the server side encodes it, copied 1000 times into a
    // single buffer so each round is one raw send.
    const std::vector<std::uint8_t> frame = EncodeTlsFrame(
        kTlsSyncServer, kTlsMessagePayload, std::vector<std::uint8_t>(64).data(), 64);
    std::vector<std::uint8_t> batch;
    for (int i = 0; i < 1000; ++i) batch.insert(batch.end(), frame.begin(), frame.end());
    for (auto _ : state) {
        // The target is taken from the current count, so each round waits for its own 1000
        // messages.
        const std::size_t want = run.received + 1000;
        server->link().sendRaw(batch);
        run.loop.until([&] { return run.received >= want; });
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LinkFramesFromServer)->MeasureProcessCPUTime()->UseRealTime();

// A Domain Manager that accepts and stays silent, with the default bounds.
void BM_SilentDdmGivenUp(benchmark::State& state) {
    // A server that accepts the connection and never answers.
    auto server = Server(DdmFault::Silent);
    Loop loop;
    AuthRun run;
    dapi_auth* auth = nullptr;
    IgnoreResult(dapi_auth_new(loop.loop, &AuthRun::OnResult, &run, &auth),
                 "the tests check this; the benchmark only times it");
    for (auto _ : state) {
        IgnoreResult(dapi_auth_identify(auth, "127.0.0.1", server->httpsPort()),
                     "the tests check this; the benchmark only times it");
        // The only result comes from the auth's own bounds giving up; loop.until still stops
        // waiting after 30 s.
        loop.until([&] { return run.count == 1; });
    }
    // The result code of that give-up, reported as a counter.
    state.counters["result"] = run.last;
    dapi_auth_delete(auth);
}
// A single round, reported in seconds, since it lasts as long as the default bounds.
BENCHMARK(BM_SilentDdmGivenUp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
