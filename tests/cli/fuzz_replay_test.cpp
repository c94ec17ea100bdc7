// Replays mutations of the JSON lines reflasher-cli writes through the fuzz entry of the
// decoder that reads them back from child processes.
#include <gtest/gtest.h>

#include "cli/json_events.h"
#include "tests/fuzz_mutations.h"

int FuzzJsonEvent(const std::uint8_t* data, std::size_t size);

namespace {

TEST(JsonEventFuzz, MutatedLinesDecodeOrAreRefused) {
    DeviceResult result;
    result.device = "TKM1-A";
    result.exitCode = 5;
    result.message = "The firmware update failed.";
    result.recordsSent = 812;
    result.seconds = 3.25;
    result.haveUnit = true;
    result.mode = "bootloader";
    result.bootloaderVersion = "1.0";
    const std::vector<FuzzBytes> seeds = {
        FuzzBytesOf(EncodeProgress("TKM1-A", ProgressState{"Application", 8, 6249})),
        FuzzBytesOf(EncodeResult(result)),
        FuzzBytesOf(EncodeSummary(5, SummaryCounts{2, 1, 0, 1})),
    };
    EXPECT_EQ(FuzzJsonEvent(seeds[0].data(), seeds[0].size()),
              static_cast<int>(EventKind::Progress));
    EXPECT_EQ(FuzzJsonEvent(seeds[1].data(), seeds[1].size()), static_cast<int>(EventKind::Result));
    EXPECT_GT(
        ReplayMutations(seeds, 2000, [](const FuzzBytes& b) { FuzzJsonEvent(b.data(), b.size()); }),
        6000u);
}

}  // namespace
