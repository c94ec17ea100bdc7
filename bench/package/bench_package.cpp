// Cost of loading the embedded release at start-up: both properties resources and the image.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "package/hex_manager.h"
#include "package/properties_container.h"

static void BM_LoadRelease(benchmark::State& state) {
    // The allocation count of the last round only, from the difference of two AllocationCount
    // readings.
    long allocations = 0;
    for (auto _ : state) {
        const long before = AllocationCount();
        {
            PropertiesContainer unit;
            PropertiesContainer updater;
            CHexManager image;
            updater.LoadProperties("UPDATER");
            unit.LoadProperties("UNIT");
            image.LoadHex("APPLICATION");
            benchmark::DoNotOptimize(image.RecordCount);
        }
        allocations = AllocationCount() - before;
    }
    state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_LoadRelease)->Unit(benchmark::kMillisecond);

static void BM_ReadOutImage(benchmark::State& state) {
    CHexManager image;
    image.LoadHex("APPLICATION");
    std::uint8_t buffer[2048];
    for (auto _ : state) {
        // Rewinds the readout so every round walks all records from the first; the inner loop ends
        // when NextRecord returns false.
        image.ResetReadout();
        while (image.NextRecord(buffer, CHexManager::kMaxRecordBytes)) {
        }
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_ReadOutImage)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
