// The manager client's figures: decoding the manager's state and options messages (time and
// heap allocations per message), and a network choice round trip through the simulated
// manager service on loopback UDP, from SET_CONFIG to the answer being stored.
#include <benchmark/benchmark.h>

#include <chrono>

#include "alloc_counter.h"
#include "common/ignore_result.h"
#include "dante/manager/manager_bodies.h"
#include "dante/manager/manager_client.h"
#include "sim/manager/manager_service.h"

namespace {

// One address shared by every interface entry built below.
const MacAddress kMac{0, 0x1D, 0xC1, 0, 0, 1};

// State message with changing status, two current interfaces (the second empty), one pending
// interface and four named processes with ids 1000 to 1003. It is written into a buffer of the
// largest body size.
std::vector<std::uint8_t> StateBody() {
    ManagerState state;
    state.status = kSystemStatusChanging;
    SetFixedText(state.deviceName, "studio-pc");
    AddInterface(state.current, MakeInterface(u"enp3s0", kMac));
    AddInterface(state.current, InterfaceEntry{});
    AddInterface(state.pending, MakeInterface(u"wlp2s0", kMac));
    state.processCount = 4;
    for (std::uint32_t i = 0; i < 4; ++i) {
        SetFixedText(state.processes[i].name, "Dante process " + std::to_string(i));
        state.processes[i].processId = 1000 + i;
    }
    std::vector<std::uint8_t> body(kManagerBodyMax);
    BodyWriter w(body.data(), body.size());
    IgnoreResult(WriteState(w, state), "the client reads what arrives, whatever the write said");
    // Trimmed to the bytes actually written, so body_bytes and the decoder see only the message.
    body.resize(w.size());
    return body;
}

std::vector<std::uint8_t> OptionsBody() {
    ManagerOptions options;
    // Sixteen interfaces named by letter: i = 0 gives enpas0 and i = 15 gives enpps0.
    for (int i = 0; i < 16; ++i)
        AddInterface(options, MakeInterface(u"enp" + std::u16string(1, u'a' + i) + u"s0", kMac));
    std::vector<std::uint8_t> body(kManagerBodyMax);
    BodyWriter w(body.data(), body.size());
    IgnoreResult(WriteOptions(w, options), "the tests check this; the benchmark only times it");
    body.resize(w.size());
    return body;
}

template <typename Record, SdkError (*Read)(const BodyReader&, Record*)>
void BM_Read(benchmark::State& state, std::vector<std::uint8_t> body) {
    // One record is reused across all iterations, so the allocation count is that of reading into
    // an existing record.
    Record record;
    const long before = AllocationCount();
    for (auto _ : state) {
        // A fresh reader over the same bytes each pass, so every iteration decodes the whole
        // message from its start.
        benchmark::DoNotOptimize(Read(BodyReader(body.data(), body.size()), &record));
        // Forces the decoded record to be treated as written, so the read cannot be optimised
        // away.
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_msg"] =
        static_cast<double>(AllocationCount() - before) / static_cast<double>(state.iterations());
    state.counters["body_bytes"] = static_cast<double>(body.size());
}

void BM_ReadState(benchmark::State& state) {
    BM_Read<ManagerState, ReadState>(state, StateBody());
}
void BM_ReadOptions16(benchmark::State& state) {
    BM_Read<ManagerOptions, ReadOptions>(state, OptionsBody());
}
BENCHMARK(BM_ReadState);
BENCHMARK(BM_ReadOptions16);

void Quiet(void*, const std::string&) {}

// One network choice: SET_CONFIG out, the service's answer in and stored.
void BM_SetConfigRoundTrip(benchmark::State& state) {
    ManagerServiceOptions options;
    options.port = 0;
    ManagerService service(options);
    DanteContext* context = nullptr;
    if (!service.start() || dante_context_new(&context) != SdkError::SUCCESS) {
        state.SkipWithError("cannot start");
        return;
    }
    EventLoop* loop = dante_context_event_loop(context);
    ManagerClient* client = cmm_client_new(context);
    cmm_client_set_port(client, service.port());
    cmm_client_set_log(client, ManagerLogSink{Quiet, nullptr});
    IgnoreResult(cmm_client_init(client, "Reflasher"),
                 "the tests check this; the benchmark only times it");
    IgnoreResult(cmm_client_connect(client), "the tests check this; the benchmark only times it");
    // Timing starts only after the client is connected and holds the manager's first state. This
    // wait has no deadline.
    while (cmm_client_get_state(client) != kManagerConnected ||
           !cmm_client_get_manager_state(client))
        IgnoreResult(processOnce(loop),
                     "a failed pass reports itself; the loop's own bound ends the wait");
    // Alternates between two names (wlan0, eth0, wlan0, …), so consecutive requests never ask for
    // the same network.
    const std::u16string names[2] = {u"wlan0", u"eth0"};
    std::vector<double> us;
    int n = 0;
    for (auto _ : state) {
        // The client's own config record is refilled each time: only interfaces are flagged, and
        // the previous choice is cleared before the new one is added.
        ConfigRequest* config = cmm_client_config_record(client);
        config->flags = kConfigHasInterfaces;
        config->interfaces = {};
        AddInterface(config->interfaces, MakeInterface(names[n++ % 2], kMac));
        const auto start = std::chrono::steady_clock::now();
        IgnoreResult(cmm_client_set_system_config(client, config),
                     "the tests check this; the benchmark only times it");
        // Spins on the client's pending request until the service's answer has been stored, with
        // no time limit.
        while (client->pending.active)
            IgnoreResult(processOnce(loop),
                         "a failed pass reports itself; the loop's own bound ends the wait");
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    // Same picks as by index: with 5000 samples the median is element 2500 and the p99 element
    // 4950.
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    cmm_client_delete(client);
    dante_context_delete(context);
    service.stop();
}
BENCHMARK(BM_SetConfigRoundTrip)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
