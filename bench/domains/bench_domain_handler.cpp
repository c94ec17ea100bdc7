// Figures of the domain handler: reading and publishing domain lists of growing size, and a
// whole login (identify, login, TLS link, token, first list) against the simulated Domain
// Manager on loopback.
//   build/bench/domains/bench_domain_handler --benchmark_min_time=1 2>/dev/null
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "common/ignore_result.h"
#include "dante/runtime/dante_runtime.h"
#include "domains/handler/dante_domain_handler.h"
#include "domains/handler/domain_list_publish.h"
#include "domains/handler/domain_list_reader.h"
#include "sim/ddm/ddm_server.h"
#include "sim/ddm/domain_list_builder.h"

namespace {

// Builds n domains numbered 1 to n with the low byte of i in id[0] and the next byte in id[1], so
// i = 300 gives id[0] = 44 and id[1] = 1; ids stay distinct up to 65535, and all domains share one
// access form, mask and value.
std::vector<DdmDomain> Domains(int n) {
    std::vector<DdmDomain> domains;
    for (int i = 1; i <= n; ++i) {
        DdmDomain d;
        d.name = "Domain " + std::to_string(i);
        d.number = static_cast<std::uint16_t>(i);
        d.id[0] = static_cast<std::uint8_t>(i);
        d.id[1] = static_cast<std::uint8_t>(i >> 8);
        d.accessForm = DdmAccessForm::Block;
        d.accessMask = {0xFF, 0x0F};
        d.accessValue = {0x55, 0x05};
        domains.push_back(d);
    }
    return domains;
}

void BM_ReadDomainList(benchmark::State& state) {
    // The payload is built once, outside the timed loop, so only domain_list_read is measured.
    const std::vector<std::uint8_t> payload =
        BuildDomainList(Domains(static_cast<int>(state.range(0))));
    dante_domain_list list;
    for (auto _ : state) {
        // Every round reads into the same list object, which is freed once after the loop.
        const DomainListRead read = domain_list_read(payload.data(), payload.size(), true, &list);
        benchmark::DoNotOptimize(read.fault);
    }
    domain_list_free(&list);
    // Rounds times payload size, so the report shows read throughput in bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_ReadDomainList)->Arg(10)->Arg(100)->Arg(500);

// A partial update of 10 domains over a published list of the given size.
void BM_PublishPartialUpdate(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> full = BuildDomainList(Domains(n));
    // The first 10 domains with level set to 3, so the update differs from what is published.
    std::vector<DdmDomain> changed = Domains(10);
    for (DdmDomain& d : changed) d.level = 3;
    const std::vector<std::uint8_t> partial =
        BuildDomainList(changed, DdmListShape{true, 1, 10, false});
    dante_domain_list published;
    dante_domain_list update;
    domain_list_read(full.data(), full.size(), true, &published);
    // The read result is kept because domain_list_publish takes it together with the parsed
    // update.
    const DomainListRead read = domain_list_read(partial.data(), partial.size(), true, &update);
    dante_domain_list work;
    for (auto _ : state) {
        // Each round starts from a fresh copy of the published list, so every publish applies the
        // same update to the same starting state instead of to the previous round's output.
        IgnoreResult(domain_list_assign(&work, published),
                     "the tests check this; the benchmark only times it");
        bool differs = false;
        IgnoreResult(domain_list_publish(&work, update, read, &differs),
                     "the tests check this; the benchmark only times it");
        benchmark::DoNotOptimize(differs);
    }
    domain_list_free(&work);
    domain_list_free(&update);
    domain_list_free(&published);
}
BENCHMARK(BM_PublishPartialUpdate)->Arg(100)->Arg(500);

void BM_LoginToDomainList(benchmark::State& state) {
    // A simulated Domain Manager on loopback with default options; if it cannot start, the
    // benchmark is skipped with its error text.
    DdmServer server{DdmOptions{}};
    std::string error;
    if (!server.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    DanteContext* ctx = nullptr;
    IgnoreResult(dante_context_new(&ctx), "the tests check this; the benchmark only times it");
    dante_domain_handler* h = nullptr;
    IgnoreResult(dante_domain_handler_new(ctx, nullptr, 0, &h),
                 "the tests check this; the benchmark only times it");
    EventLoop* loop = dante_context_event_loop(ctx);
    // Pumps the context's event loop until the handler reports state wanted; returns false once 30
    // s pass or as soon as the state is 2.
    auto until = [&](int wanted) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (dante_domain_handler_get_state(h) != wanted) {
            if (std::chrono::steady_clock::now() > end || dante_domain_handler_get_state(h) == 2)
                return false;
            IgnoreResult(processOnce(loop),
                         "a failed pass reports itself; the loop's own bound ends the wait");
        }
        return true;
    };
    // Set once; every round reconnects to the same server.
    IgnoreResult(dante_domain_handler_set_ddm_address(h, "127.0.0.1", server.httpsPort()),
                 "the tests check this; the benchmark only times it");
    for (auto _ : state) {
        IgnoreResult(dante_domain_handler_connect_ddm(h, "admin", "secret"),
                     "the tests check this; the benchmark only times it");
        // Each timed round is a connect with the credentials followed by the wait for state 9.
        if (!until(9)) {
            state.SkipWithError("login failed");
            break;
        }
        // The disconnect runs inside the timed loop, so its cost is part of every round.
        IgnoreResult(dante_domain_handler_disconnect_ddm(h), "the link may be down already");
    }
    dante_domain_handler_delete(h);
    dante_context_delete(ctx);
}
BENCHMARK(BM_LoginToDomainList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
