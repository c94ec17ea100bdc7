// DNS-SD figures against a real avahi-daemon with units announced by reflasher-sim. Runs only
// inside the harness's private network:
//   bash scripts/dnssd-harness.sh build/bench/discovery/bench_dnssd
#include <benchmark/benchmark.h>
#include <poll.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "bench/sim_child.h"
#include "discovery/dnssd/dnssd.h"

namespace {

// The text after the comma asks DNS-SD for a subtype browse, so only services registered under
// that subtype of _netaudio-cmc._udp are reported; the resolves below name the plain type without
// it.
constexpr const char* kSubtypeBrowse = "_netaudio-cmc._udp.,VornaE";
// Cap on resolves in flight at once; with 100 units announced, found names beyond 16 wait in
// pending_ until a resolve callback frees a slot.
constexpr int kConcurrentResolves = 16;

// reflasher-sim announcing `units` units (one hosted, the rest extra) until destroyed.
class Announcer : public SimChild {
  public:
    // The simulator hosts one unit itself and is asked for units - 1 extra announcements, so
    // Announcer(100) puts 100 names on the network.
    explicit Announcer(int units)
        : SimChild(REFLASHER_SIM,
                   {"--quiet", "--conmon-port", "0", "--manager-port", "0", "--advertise", "--unit",
                    "Bench-Unit:bootloader", "--advertise-extra", std::to_string(units - 1)}) {}
};

// Browses the maker's units and resolves each found one, at most 16 at a time, until `want`
// are resolved or 30 s pass.
class BrowseAndResolve {
  public:
    // Returns how many distinct full names resolved without error, which is below want when the 30
    // s bound runs out, and 0 when the browse cannot be created.
    int run(int want) {
        DNSServiceRef browse = nullptr;
        if (DNSServiceBrowse(&browse, 0, 0, kSubtypeBrowse, "local", OnBrowse, this) != 0) return 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (static_cast<int>(resolved_.size()) < want &&
               std::chrono::steady_clock::now() < end) {
            // Queued names start in the order they were found until 16 are active; a name whose
            // resolve fails to start is still popped, and seen_ keeps it from being queued again
            // in this run.
            while (active_.size() < kConcurrentResolves && !pending_.empty()) {
                DNSServiceRef ref = nullptr;
                if (DNSServiceResolve(&ref, 0, pending_.front().second,
                                      pending_.front().first.c_str(), "_netaudio-cmc._udp.",
                                      "local", OnResolve, this) == 0)
                    active_.insert(ref);
                pending_.pop_front();
            }
            // The poll set is rebuilt on every pass because the callbacks change active_; fds[i]
            // always belongs to refs[i], with the browse at index 0.
            std::vector<pollfd> fds = {{DNSServiceRefSockFD(browse), POLLIN, 0}};
            std::vector<DNSServiceRef> refs = {browse};
            for (DNSServiceRef r : active_) {
                fds.push_back({DNSServiceRefSockFD(r), POLLIN, 0});
                refs.push_back(r);
            }
            // The 100 ms timeout keeps the deadline and the pending queue checked even when no
            // socket is ready; a poll error also just starts the next pass.
            if (poll(fds.data(), fds.size(), 100) <= 0) continue;
            // Iterating the refs copy rather than active_ matters because OnResolve erases its ref
            // from active_ and releases it during DNSServiceProcessResult.
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents & POLLIN) DNSServiceProcessResult(refs[i]);
        }
        // Resolves still unanswered at the deadline are released here; answered ones were already
        // released in OnResolve.
        for (DNSServiceRef r : active_) DNSServiceRefDeallocate(r);
        DNSServiceRefDeallocate(browse);
        return static_cast<int>(resolved_.size());
    }

  private:
    // Queues a name only on an add event without error and only the first time it is seen, so a
    // unit reported again, on another interface or after a remove and re-add, is resolved once per
    // run.
    static void OnBrowse(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                         DNSServiceErrorType error, const char* name, const char*, const char*,
                         void* context) {
        auto* self = static_cast<BrowseAndResolve*>(context);
        if (error == 0 && (flags & kDNSServiceFlagsAdd) && self->seen_.insert(name).second)
            self->pending_.emplace_back(name, interfaceIndex);
    }
    // Takes the first answer of a resolve and then ends it: erasing from active_ before releasing
    // the ref keeps the set from holding a freed ref and frees a concurrency slot.
    static void OnResolve(DNSServiceRef ref, DNSServiceFlags, std::uint32_t,
                          DNSServiceErrorType error, const char* fullname, const char*,
                          std::uint16_t, std::uint16_t, const unsigned char*, void* context) {
        auto* self = static_cast<BrowseAndResolve*>(context);
        if (error == 0) self->resolved_.insert(fullname);
        self->active_.erase(ref);
        DNSServiceRefDeallocate(ref);
    }

    // seen_ holds every browsed name so far; resolved_ holds full names from successful resolves,
    // and its size is the run's result.
    std::set<std::string> seen_, resolved_;
    // Found names with the interface index they were seen on, waiting for a free resolve slot.
    std::deque<std::pair<std::string, std::uint32_t>> pending_;
    // Resolves started and not yet answered; its size is what the 16-at-a-time cap checks.
    std::set<DNSServiceRef> active_;
};

// Checks only that REFLASHER_HARNESS is set; without it the benchmark is marked as errored instead
// of waiting 30 s for a daemon that is not there.
bool InHarness(benchmark::State& state) {
    if (std::getenv("REFLASHER_HARNESS") != nullptr) return true;
    state.SkipWithError("run through scripts/dnssd-harness.sh (needs its private avahi-daemon)");
    return false;
}

// From the browse's start to the first unit resolved, with the unit announced before the
// browse starts (a warm-up round waits for that).
void BM_BrowseToFirstResolvedUnit(benchmark::State& state) {
    if (!InHarness(state)) return;
    Announcer announcer(1);
    // This untimed run waits until the unit is announced and resolvable, so timed rounds measure
    // browse to resolve and not the simulator's start-up.
    BrowseAndResolve().run(1);
    for (auto _ : state) {
        BrowseAndResolve run;
        if (run.run(1) != 1) state.SkipWithError("no unit resolved within 30 s");
    }
}
BENCHMARK(BM_BrowseToFirstResolvedUnit)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// 100 announced units (all announced before the first round), all resolved with 16 resolves
// at a time.
void BM_HundredUnitsResolved(benchmark::State& state) {
    if (!InHarness(state)) return;
    Announcer announcer(100);
    // Untimed warm-up that waits until all 100 announcements can be resolved before the timed
    // rounds begin.
    BrowseAndResolve().run(100);
    int resolved = 0;
    for (auto _ : state) {
        BrowseAndResolve run;
        resolved = run.run(100);
    }
    // Only the last round's count is reported; a value below 100 means the 30 s bound cut that
    // round short.
    state.counters["resolved"] = resolved;
}
BENCHMARK(BM_HundredUnitsResolved)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// CPU time of all threads of this process in milliseconds; for example 2 s and 500000000 ns give
// 2000 + 500 = 2500 ms.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU time this process spends on a browse with nothing new for 5 s (one unit known).
void BM_IdleBrowseCpuOverFiveSeconds(benchmark::State& state) {
    if (!InHarness(state)) return;
    Announcer announcer(1);
    BrowseAndResolve warm;
    warm.run(1);
    double cpuMs = 0;
    for (auto _ : state) {
        DNSServiceRef browse = nullptr;
        // The callback does nothing, so the CPU measured is only that of receiving and handling
        // the daemon's messages on this browse.
        DNSServiceBrowse(
            &browse, 0, 0, kSubtypeBrowse, "local",
            [](DNSServiceRef, DNSServiceFlags, std::uint32_t, DNSServiceErrorType, const char*,
               const char*, const char*, void*) {},
            nullptr);
        const double before = ProcessCpuMs();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The loop always runs the full 5 s; with nothing new arriving, each poll waits out its
        // 100 ms, about 50 wake-ups in all.
        while (std::chrono::steady_clock::now() < end) {
            pollfd fd{DNSServiceRefSockFD(browse), POLLIN, 0};
            if (poll(&fd, 1, 100) == 1) DNSServiceProcessResult(browse);
        }
        cpuMs = ProcessCpuMs() - before;
        DNSServiceRefDeallocate(browse);
    }
    state.counters["cpu_ms"] = cpuMs;
}
// One iteration, since each round takes 5 s of wall time by design.
BENCHMARK(BM_IdleBrowseCpuOverFiveSeconds)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
