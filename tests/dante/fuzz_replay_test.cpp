// Replays mutations of encoded frames through the fuzz entry of the frame decoder, including
// frames whose CRC is made to agree with a mutated length, so that the bounds are reached.
#include <gtest/gtest.h>

#include "dante/transport/transport_frame.h"
#include "tests/fuzz_mutations.h"

int FuzzTransportFrame(const std::uint8_t* data, std::size_t size);

namespace {

FuzzBytes Frame(std::uint32_t id, std::size_t payloadBytes) {
    FuzzBytes payload(payloadBytes);
    for (std::size_t i = 0; i < payloadBytes; ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7 + 1);
    FuzzBytes out(kTransportFrameMaxBody);
    out.resize(EncodeTransportFrame(id, payload.data(), payload.size(), out.data(), out.size()));
    return out;
}

// The same frame with another declared length and a CRC that matches it.
FuzzBytes WithDeclaredLength(FuzzBytes frame, std::uint32_t declared) {
    for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<std::uint8_t>(declared >> (24 - 8 * i));
    const std::uint32_t crc = Crc32(frame.data(), frame.size() - 4);
    for (int i = 0; i < 4; ++i)
        frame[frame.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return frame;
}

TEST(TransportFrameFuzz, MutatedFramesStayInsideTheirBody) {
    std::vector<FuzzBytes> seeds;
    for (std::size_t payload : {0u, 1u, 9u, 300u, 1436u})
        seeds.push_back(Frame(payload * 3 + 1, payload));
    int accepted = 0;
    for (const FuzzBytes& seed : seeds) {
        accepted += FuzzTransportFrame(seed.data(), seed.size());
        for (std::uint32_t declared : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFF4u}) {
            const FuzzBytes m = WithDeclaredLength(seed, declared);
            accepted += FuzzTransportFrame(m.data(), m.size());
        }
    }
    // Every frame with a matching CRC is taken, whatever it declares.
    EXPECT_EQ(accepted, 30);
    EXPECT_GT(ReplayMutations(seeds, 1000,
                              [](const FuzzBytes& b) { FuzzTransportFrame(b.data(), b.size()); }),
              5000u);
}

}  // namespace
