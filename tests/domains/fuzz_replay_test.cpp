// Replays mutations of real inputs through the fuzz entries of the Domain Manager decoders.
#include <gtest/gtest.h>

#include "domains/tls/tls_frame.h"
#include "sim/ddm/ddm_options.h"
#include "sim/ddm/domain_list_builder.h"
#include "tests/fuzz_mutations.h"

int FuzzTlsFrames(const std::uint8_t* data, std::size_t size);

namespace {

// Frames carry the server's sync word, the only one the fuzz entry accepts past its check.
FuzzBytes Frame(std::uint32_t type, const FuzzBytes& payload) {
    return EncodeTlsFrame(kTlsSyncServer, type, payload.data(), payload.size());
}

TEST(DomainsFuzz, MutatedLinkStreamsStayInsideTheirBytes) {
    const FuzzBytes list = BuildDomainList(DdmOptions().domains);
    FuzzBytes stream = Frame(3, list);
    const FuzzBytes routed = Frame(2, {1, 2, 3, 4, 5, 6});
    stream.insert(stream.end(), routed.begin(), routed.end());
    const std::vector<FuzzBytes> seeds = {
        Frame(3, list),
        Frame(2, {}),
        stream,
        {0xB9, 0x1A, 0x37, 0x25, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xF0}};
    // The list frame followed by the routed frame reads as two frames. The hand-written last seed
    // yields none, so mutations start from both an accepted and a refused head.
    EXPECT_EQ(FuzzTlsFrames(stream.data(), stream.size()), 2);
    EXPECT_EQ(FuzzTlsFrames(seeds[3].data(), seeds[3].size()), 0);
    EXPECT_GT(
        ReplayMutations(seeds, 2000, [](const FuzzBytes& b) { FuzzTlsFrames(b.data(), b.size()); }),
        8000u);
}

}  // namespace
