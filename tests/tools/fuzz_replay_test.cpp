// Replays mutations of release image lines through the fuzz entry of the build-time image check,
// which also loads every text it passes the way the updater does.
#include <gtest/gtest.h>

#include "tests/fuzz_mutations.h"

int FuzzIntelHexCheck(const std::uint8_t* data, std::size_t size);

namespace {

TEST(IntelHexCheckFuzz, MutatedImagesAreJudgedAsTheLoaderReadsThem) {
    const std::vector<FuzzBytes> seeds = {
        FuzzBytesOf(":020000040800F2\r\n:10E00000C6A13B37878F5B826F4F8162A1C8D879E9\r\n"
                    ":10E010007346139595C0B41E497BBDE365F42D0A84\r\n:040000050800E1C14D\r\n:"
                    "00000001FF\r\n"),
        FuzzBytesOf(":020000040800F2\n\n:04FFFC00463D8FB639\r:00000001FF\n"),
    };
    for (const FuzzBytes& seed : seeds) EXPECT_EQ(FuzzIntelHexCheck(seed.data(), seed.size()), 1);
    EXPECT_GT(ReplayMutations(seeds, 4000,
                              [](const FuzzBytes& b) { FuzzIntelHexCheck(b.data(), b.size()); }),
              8000u);
}

}  // namespace
