// Replays mutations of real Domain Manager answers through the fuzz entry of their readers.
#include <gtest/gtest.h>

#include "tests/fuzz_mutations.h"

int FuzzDapiBodies(const std::uint8_t* data, std::size_t size);

namespace {

TEST(DapiFuzz, MutatedAnswersGiveWholeResults) {
    const std::vector<FuzzBytes> seeds = {
        FuzzBytesOf(R"(["v2","v1"])"),
        FuzzBytesOf(R"({"authToken":"sim-token","service":"ddm.sim:4000"})"),
        FuzzBytesOf(R"({"authToken":"sim-token","servicePort":4443})"),
        FuzzBytesOf(R"({"error":"401","message":"unauthorised \u00e9"})"),
    };
    // The seeds themselves, counting successes of identify (untrusted, trusted) and login (v1, v2).
    const int expected[] = {2, 2, 2, 1};
    for (std::size_t i = 0; i < seeds.size(); ++i)
        EXPECT_EQ(FuzzDapiBodies(seeds[i].data(), seeds[i].size()), expected[i]) << i;
    EXPECT_GT(ReplayMutations(seeds, 1500,
                              [](const FuzzBytes& b) { FuzzDapiBodies(b.data(), b.size()); }),
              6000u);
}

}  // namespace
