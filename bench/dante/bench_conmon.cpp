// Round trips through the simulated local ConMon service on loopback, next to the raw loopback
// UDP round trip of the same machine in the same run. Each benchmark runs a fixed number of
// exchanges and reports the median and 99th percentile of the single exchanges.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/ignore_result.h"
#include "dante/conmon/conmon_client.h"
#include "dante/conmon/conmon_log.h"
#include "dante/runtime/dante_runtime.h"
#include "dante/runtime/event_loop.h"
#include "dante/transport/transport_frame.h"
#include "platform/udp_socket.h"
#include "sim/conmon/conmon_service.h"
#include "sim/unit/simulated_unit.h"
#include "tests/support/read_boot_info_body.h"

namespace {

// Used as the fixed iteration count of every benchmark here, so each sample vector holds exactly
// this many single exchanges.
constexpr int kExchanges = 10000;
const std::uint8_t kVornaE[8] = {'V', 'o', 'r', 'n', 'a', 'E', 0, 0};

using Clock = std::chrono::steady_clock;

// Sorts in place and picks by index: with 10000 samples the median is element 5000 and the p99 is
// element 9900. It needs at least one sample.
void Report(benchmark::State& state, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["exchanges"] = static_cast<double>(us.size());
}

double Micros(Clock::time_point from) {
    return std::chrono::duration<double, std::micro>(Clock::now() - from).count();
}

// An echo peer on its own thread, and a connected socket to it.
void BM_RawLoopbackUdp(benchmark::State& state) {
    // The server is bound to port 0, so the system picks a free port; UdpLocalPort reads it back
    // for the client to connect to.
    int server = -1, client = -1;
    UdpOpenBound(kLoopbackAddress, 0, &server);
    std::uint16_t port = 0;
    UdpLocalPort(server, &port);
    UdpOpenConnected(kLoopbackAddress, port, &client);
    std::atomic<bool> stop{false};
    // The echo thread polls with a 100 ms limit so it notices `stop` within about that long, and
    // join below returns.
    std::thread echo([&] {
        std::uint8_t buffer[2048];
        while (!stop) {
            pollfd p{server, POLLIN, 0};
            if (poll(&p, 1, 100) != 1) continue;
            std::size_t got = 0;
            std::uint32_t address = 0;
            std::uint16_t from = 0;
            if (UdpRecvFrom(server, buffer, sizeof(buffer), &got, &address, &from) == 0)
                UdpSendTo(server, buffer, got, address, from);
        }
    });
    // A 96-byte datagram: first byte 1, the rest zero.
    std::uint8_t datagram[96] = {1};
    std::uint8_t reply[2048];
    std::vector<double> us;
    us.reserve(kExchanges);
    for (auto _ : state) {
        auto start = Clock::now();
        UdpSend(client, datagram, sizeof(datagram));
        pollfd p{client, POLLIN, 0};
        // The wait for the echo is capped at one second, and the sample is recorded either way.
        poll(&p, 1, 1000);
        std::size_t got = 0;
        UdpRecv(client, reply, sizeof(reply), &got);
        us.push_back(Micros(start));
    }
    // `stop` is set before join because the echo thread only leaves its loop after seeing it.
    stop = true;
    echo.join();
    SocketClose(client);
    SocketClose(server);
    Report(state, us);
}
BENCHMARK(BM_RawLoopbackUdp)->Iterations(kExchanges)->Unit(benchmark::kMicrosecond);

// A connected, registered and subscribed client of a simulated service hosting one unit.
struct ConMonBench {
    // Order matters: the service must be started before the client connects to its port. Each
    // pumpUntil waits (up to two seconds) for the step before it to finish before the next request
    // goes out.
    ConMonBench() {
        // A do-nothing log sink keeps ConMon logging out of the timings; the destructor puts back
        // the null sink.
        conmon_set_log_sink([](const char*, void*) {}, nullptr);
        ConMonServiceOptions options;
        // Port 0 lets the system pick; the client is given the real port through service->port().
        options.port = 0;
        service = std::make_unique<ConMonService>(options);
        UnitConfig config;
        config.keepLog = false;
        service->addUnit("TKM1-A", DeviceIdentity{{0, 0x1D, 0xC1, 0, 0, 0, 0, 1}, 1},
                         std::make_shared<SimulatedUnit>(config));
        service->start();
        IgnoreResult(dante_context_new(&context),
                     "the tests check this; the benchmark only times it");
        loop = dante_context_event_loop(context);
        ClientConfig clientConfig;
        conmon_client_config_init(&clientConfig, "vendor_controller");
        clientConfig.servicePort = service->port();
        IgnoreResult(conmon_client_new(context, &clientConfig, &client),
                     "the tests check this; the benchmark only times it");
        // The static callbacks get only the client pointer, so `this` is stored with it and
        // recovered by Self.
        conmon_client_set_context(client, this);
        IgnoreResult(conmon_client_local_auto_connect(client),
                     "the tests check this; the benchmark only times it");
        pumpUntil([&] { return conmon_client_state(client) == CONNECTED; });
        IgnoreResult(conmon_client_register_monitoring_messages(client, OnDone, nullptr,
                                                                kChannelStatus, 1, OnStatus),
                     "the tests check this; the benchmark only times it");
        pumpUntil([&] { return done; });
        // Reset between registration and subscription; otherwise the subscription wait would end
        // at once on the registration's `done`.
        done = false;
        IgnoreResult(conmon_client_subscribe(client, OnDone, nullptr, kChannelStatus, "TKM1-A"),
                     "the tests check this; the benchmark only times it");
        pumpUntil([&] { return done; });
    }
    // The client is deleted before the context it was created in, and the service is stopped last.
    ~ConMonBench() {
        conmon_client_delete(client);
        dante_context_delete(context);
        service->stop();
        conmon_set_log_sink(nullptr, nullptr);
    }
    // Runs single event-loop passes until `finished` holds or two seconds pass. A timeout returns
    // quietly, leaving the caller's flags as they were.
    template <typename Done>
    void pumpUntil(Done finished) {
        auto deadline = Clock::now() + std::chrono::seconds(2);
        while (!finished() && Clock::now() < deadline)
            IgnoreResult(processOnce(loop),
                         "a failed pass reports itself; the loop's own bound ends the wait");
    }
    static ConMonBench* Self(ConMonClient* c) {
        return static_cast<ConMonBench*>(conmon_client_get_context(c));
    }
    // Completion callback shared by registration, subscription and every send. It records the
    // latest result for the benchmarks to check.
    static void OnDone(ConMonClient* c, PendingRequest*, SdkError result) {
        Self(c)->done = true;
        Self(c)->result = result;
    }
    // Any status message on the subscribed channel counts as the unit's answer; its contents are
    // not read.
    static void OnStatus(ConMonClient* c, std::uint16_t, std::uint16_t, const ConMonMessageView*,
                         const std::uint8_t*) {
        Self(c)->answered = true;
    }

    std::unique_ptr<ConMonService> service;
    DanteContext* context = nullptr;
    EventLoop* loop = nullptr;
    ConMonClient* client = nullptr;
    bool done = false;
    bool answered = false;
    SdkError result = SdkError::SUCCESS;
};

// Send Message to its acceptance by the service. The unit's answers are dropped by the
// service so that only the request and its response travel.
void BM_SendMessageAcceptance(benchmark::State& state) {
    ConMonBench bench;
    ConMonServiceFaults faults;
    faults.dropAnswers = kAlwaysDrop;
    bench.service->setFaults(faults);
    // The request body is built once outside the loop; its size is narrowed to the 16-bit length
    // the send call takes.
    const std::vector<std::uint8_t> body = ReadBootInfoBody(0);
    const auto length = static_cast<std::uint16_t>(body.size());
    std::vector<double> us;
    us.reserve(kExchanges);
    int failures = 0;
    for (auto _ : state) {
        // Cleared before each send so the wait below ends only on this exchange's completion.
        bench.done = false;
        auto start = Clock::now();
        IgnoreResult(
            conmon_client_send_control_message(bench.client, ConMonBench::OnDone, nullptr, "TKM1-A",
                                               0xFFFF, kVornaE, body.data(), length, nullptr),
            "the tests check this; the benchmark only times it");
        bench.pumpUntil([&] { return bench.done; });
        us.push_back(Micros(start));
        failures += bench.result != SdkError::SUCCESS;
    }
    state.counters["failures"] = failures;
    Report(state, us);
}
BENCHMARK(BM_SendMessageAcceptance)->Iterations(kExchanges)->Unit(benchmark::kMicrosecond);

// Control message to the simulated unit and its status answer back to the handler.
void BM_ControlMessageToUnitAndAnswer(benchmark::State& state) {
    ConMonBench bench;
    const std::vector<std::uint8_t> body = ReadBootInfoBody(0);
    const auto length = static_cast<std::uint16_t>(body.size());
    std::vector<double> us;
    us.reserve(kExchanges);
    int failures = 0;
    for (auto _ : state) {
        // Both flags are cleared; the exchange is timed until the acceptance and the unit's status
        // answer have both arrived, in either order.
        bench.done = bench.answered = false;
        auto start = Clock::now();
        IgnoreResult(
            conmon_client_send_control_message(bench.client, ConMonBench::OnDone, nullptr, "TKM1-A",
                                               0xFFFF, kVornaE, body.data(), length, nullptr),
            "the tests check this; the benchmark only times it");
        bench.pumpUntil([&] { return bench.done && bench.answered; });
        us.push_back(Micros(start));
        // Failing here means no status answer arrived or the send did not complete with SUCCESS.
        failures += !(bench.answered && bench.result == SdkError::SUCCESS);
    }
    state.counters["failures"] = failures;
    Report(state, us);
}
BENCHMARK(BM_ControlMessageToUnitAndAnswer)->Iterations(kExchanges)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
