// How long finding the Domain Manager takes, against the harness's dnsmasq and the simulated
// Domain Manager announcing itself through avahi-daemon. Runs only inside the harness's private
// network:
//   bash scripts/dnssd-harness.sh build/bench/domains/bench_ddm_discovery
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/sim_child.h"
#include "common/ignore_result.h"
#include "dante/runtime/dante_runtime.h"
#include "domains/discovery/ddm_discovery.h"
#include "domains/discovery/ddm_discovery_testing.h"
#include "domains/discovery/mdns_discover.h"

namespace {

using Clock = std::chrono::steady_clock;

// reflasher-sim playing a Domain Manager that announces itself, until destroyed.
class SimDdm : public SimChild {
  public:
    SimDdm()
        : SimChild(REFLASHER_SIM, {"--quiet", "--conmon-port", "0", "--manager-port", "0", "--ddm",
                                   "--ddm-advertise"}) {}
};

// A resolver file for the discovery's interface.
class ResolverFile {
  public:
    explicit ResolverFile(const std::string& text) {
        char path[] = "/tmp/reflasher-bench-resolv-XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0) {
            if (write(fd, text.data(), text.size()) < 0) path_.clear();
            close(fd);
        }
        path_ = path;
    }
    ~ResolverFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

struct Found {
    bool answered = false;
    std::string host;
};

void OnAnswer(void* owner, const char* host, std::uint16_t, std::uint32_t) {
    auto* found = static_cast<Found*>(owner);
    found->answered = true;
    found->host = host;
}

// One discovery from its start to its answer (at most 30 s); seconds, or -1 without an answer.
double DiscoverOnce(DanteContext* ctx, const std::string& resolvConf) {
    ddm_client_url_discovery* d = nullptr;
    Found found;
    if (ddm_client_url_discovery_new(dante_context_runtime(ctx), &d, OnAnswer, &found) !=
        SdkError::SUCCESS)
        return -1;
    InterfaceEnv env;
    env.resolvConf = resolvConf;
    ddm_discovery_set_interface_env(d, &env);
    IgnoreResult(ddm_client_url_discovery_bind(d, if_nametoindex("lo")),
                 "the tests check this; the benchmark only times it");
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(30);
    if (ddm_client_url_discovery_start(d) == SdkError::SUCCESS)
        while (!found.answered && Clock::now() < end)
            IgnoreResult(processOnce(dante_context_event_loop(ctx)),
                         "a failed pass reports itself; the loop's own bound ends the wait");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    IgnoreResult(ddm_client_url_discovery_delete(d), "teardown");
    return found.answered ? seconds : -1;
}

void Discover(benchmark::State& state, const std::string& resolver) {
    DanteContext* ctx = nullptr;
    if (dante_context_new(&ctx) != SdkError::SUCCESS) {
        state.SkipWithError("no Dante context");
        return;
    }
    ResolverFile file(resolver);
    for (auto _ : state) {
        const double seconds = DiscoverOnce(ctx, file.path());
        if (seconds < 0) {
            state.SkipWithError("no answer within 30 s");
            break;
        }
        state.SetIterationTime(seconds);
    }
    dante_context_delete(ctx);
}

// A Domain Manager that has just started: from its start to the discovery's answer, which
// includes the daemon's probing of the new name. Between runs the old announcement's goodbye
// is given 3 s to clear the daemon's cache (not timed), or the old record would answer.
void BM_DdmDiscoveryMulticastNewAnnouncement(benchmark::State& state) {
    DanteContext* ctx = nullptr;
    IgnoreResult(dante_context_new(&ctx), "the tests check this; the benchmark only times it");
    ResolverFile file("");
    for (auto _ : state) {
        const auto start = Clock::now();
        double seconds = -1;
        {
            SimDdm sim;
            if (DiscoverOnce(ctx, file.path()) >= 0)
                seconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
        if (seconds < 0) {
            state.SkipWithError("no answer within 30 s");
            break;
        }
        state.SetIterationTime(seconds);
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    dante_context_delete(ctx);
}
BENCHMARK(BM_DdmDiscoveryMulticastNewAnnouncement)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The SRV record dnsmasq serves for the harness's domain.
void BM_DdmDiscoveryUnicast(benchmark::State& state) {
    Discover(state, std::string("nameserver ") + std::getenv("REFLASHER_HARNESS_DNS") +
                        "\nsearch " + std::getenv("REFLASHER_HARNESS_DOMAIN") + "\n");
}
BENCHMARK(BM_DdmDiscoveryUnicast)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// The simulated Domain Manager's announcement, already known to the daemon; no DNS server on
// the interface, so the multicast query goes at once.
void BM_DdmDiscoveryMulticast(benchmark::State& state) {
    SimDdm sim;
    {
        DanteContext* ctx = nullptr;
        IgnoreResult(dante_context_new(&ctx), "the tests check this; the benchmark only times it");
        ResolverFile file("");
        DiscoverOnce(ctx, file.path());  // until the announcement is out
        dante_context_delete(ctx);
    }
    Discover(state, "");
}
BENCHMARK(BM_DdmDiscoveryMulticast)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The login dialog's Auto Discovery: from the run's start to the report of the simulated
// Domain Manager's host.
struct Reported {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    Clock::time_point at;
    static void Report(void* user, const char*, std::uint16_t, std::uint32_t) {
        auto* self = static_cast<Reported*>(user);
        std::lock_guard<std::mutex> lk(self->mutex);
        if (!self->done) self->at = Clock::now();
        self->done = true;
        self->cv.notify_all();
    }
};

void BM_LoginAutoDiscovery(benchmark::State& state) {
    SimDdm sim;
    for (auto _ : state) {
        Reported reported;
        std::atomic<int> stop{0};
        MdnsDiscoverOptions options;
        options.stop = &stop;
        const auto start = Clock::now();
        std::thread run([&] { run_mdns_discovery(&Reported::Report, &reported, options); });
        bool done = false;
        {
            std::unique_lock<std::mutex> lk(reported.mutex);
            done =
                reported.cv.wait_for(lk, std::chrono::seconds(30), [&] { return reported.done; });
        }
        stop = 1;
        run.join();
        if (!done) {
            state.SkipWithError("no report within 30 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(reported.at - start).count());
    }
}
BENCHMARK(BM_LoginAutoDiscovery)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("REFLASHER_HARNESS") == nullptr) {
        std::fprintf(stderr,
                     "run inside the harness: bash scripts/dnssd-harness.sh %s\n"
                     "(%s)\n",
                     argv[0],
                     std::getenv("REFLASHER_HARNESS_SKIP") ? std::getenv("REFLASHER_HARNESS_SKIP")
                                                           : "not in the harness");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
