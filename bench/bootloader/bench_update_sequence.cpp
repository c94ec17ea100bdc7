// A whole update as the program runs it: the update worker on its own thread, the headless
// window pumping its reports, the in-process transport and a simulated unit, on the real clock
// with no added delay. Reports wall time, the process's CPU time, and how much of the wall
// time the worker's fixed pauses take.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <ostream>

#include "bootloader/sequence/sequence_state.h"
#include "fronts/headless_front.h"
#include "package/build_package.h"
#include "sim/unit/in_process_transport.h"
#include "sim/unit/simulated_unit.h"

namespace {

// The real clock, adding up the pauses the workers take through it.
class PauseCountingClock : public Clock {
  public:
    std::uint32_t tickMs() override { return SystemClock().tickMs(); }
    void sleepMs(std::uint32_t ms) override {
        pausedMs += ms;
        SystemClock().sleepMs(ms);
    }
    std::atomic<std::uint64_t> pausedMs{0};
};

void BM_FullUpdateRealClock(benchmark::State& state) {
    const bool hasImage = LoadBuildPackage();
    InitSequenceFlags(hasImage);
    PauseCountingClock clock;
    UseSequenceClock(clock);
    HeadlessOptions options;
    options.updateFirmware = true;
    options.factoryDefaults = true;
    options.printPositions = false;
    std::ostream discard(nullptr);
    bool allSucceeded = true;
    for (auto _ : state) {
        UnitConfig config;
        config.keepLog = false;
        SimulatedUnit unit(config);
        InProcessLink link(unit, SystemClock());
        const int result = RunHeadless(
            HeadlessOperation::Update, [&link] { return MakeInProcessTransport(link); }, options,
            discard);
        allSucceeded = allSucceeded && result == 0 &&
                       unit.programmedRecordCount() == ApplicationImage.RecordCount;
        GlobalSession.attachTransport(nullptr);
    }
    UseSequenceClock(SystemClock());
    if (!allSucceeded) state.SkipWithError("update did not succeed");
    state.counters["records"] = static_cast<double>(ApplicationImage.RecordCount);
    state.counters["pause_ms"] = benchmark::Counter(static_cast<double>(clock.pausedMs.load()),
                                                    benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FullUpdateRealClock)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
