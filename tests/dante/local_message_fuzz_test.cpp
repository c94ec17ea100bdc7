// Replays mutations of well-formed local messages through the fuzz entry: every prefix, every
// single-byte change at the fields that steer the decoders, and length fields made to agree
// with a cut datagram. Run under ASan, an over-read fails the test.
#include <gtest/gtest.h>

#include <vector>

#include "common/byte_io.h"
#include "dante/conmon/local_events.h"
#include "dante/conmon/local_requests.h"

int FuzzLocalMessage(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> Seeds() {
    std::vector<Bytes> seeds;
    auto add = [&](auto build) {
        Bytes m(kLocalBufferSize);
        m.resize(build(m.data()));
        seeds.push_back(m);
    };
    ConnectInfo info;
    LocalNetwork nets[2];
    SubscriptionRecord records[2];
    std::uint8_t conmon[40] = {0xFF, 0xFF, 0, 40};
    const std::uint8_t vendor[8] = {'V'};
    for (std::uint16_t version : {0x1503, 0x1300, 0x1100, 0x1000}) {
        add([&](std::uint8_t* b) { return BuildConnectResponse(b, version, 1, info, nets, 2); });
        add([&](std::uint8_t* b) { return BuildNetworksChanged(b, version, nets, 2); });
        add([&](std::uint8_t* b) {
            return BuildSubscriptionList(b, version, 1, kOpSubscribe, 1, 1, records, 2);
        });
        add([&](std::uint8_t* b) {
            return BuildSubscriptionList(b, version, 0, kOpSubscriptionsChanged, 2, 1, records, 2);
        });
        add([&](std::uint8_t* b) {
            return BuildChannelMessageEvent(b, version, 2, 1, 0, nullptr, conmon, 40);
        });
        add([&](std::uint8_t* b) {
            return BuildChannelMessageEvent(b, version, 2, 1, 0, "TKM1-A", conmon, 40);
        });
        add([&](std::uint8_t* b) {
            return BuildConnectRequest(b, version, "vendor_controller", true);
        });
        add([&](std::uint8_t* b) {
            return BuildSubscribeRequest(b, version, kOpSubscribe, 2, 0, "TKM1-A");
        });
        add([&](std::uint8_t* b) {
            return BuildSendMessageRequest(b, version, nullptr, "TKM1-A", 1, vendor, conmon, 16);
        });
        add([&](std::uint8_t* b) {
            return BuildNameEvent(b, version, kOpDnsDomainNameChanged, "x.local.");
        });
    }
    return seeds;
}

TEST(LocalMessageFuzz, MutatedMessagesStayInsideTheirBytes) {
    std::size_t runs = 0;
    for (const Bytes& seed : Seeds()) {
        for (std::size_t cut = 0; cut <= seed.size(); ++cut) {
            // A heap copy of exactly `cut` bytes, so that ASan sees any read past it.
            Bytes prefix(seed.begin(), seed.begin() + cut);
            FuzzLocalMessage(prefix.data(), prefix.size());
            if (cut >= 4) {
                PutLe16(prefix.data() + 2, static_cast<std::uint16_t>(cut));
                FuzzLocalMessage(prefix.data(), prefix.size());
            }
            runs += 2;
        }
        for (std::size_t at = 0; at < seed.size() && at < 64; ++at) {
            for (std::uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
                Bytes m = seed;
                m[at] = value;
                FuzzLocalMessage(m.data(), m.size());
                ++runs;
            }
        }
        // Steering fields far beyond the datagram: counts, record sizes, offsets, embedded lengths.
        for (std::size_t at : {10u, 12u, 14u, 16u, 18u, 54u, 310u, 312u, 314u}) {
            if (at + 2 > seed.size()) continue;
            Bytes m = seed;
            PutLe16(m.data() + at, 0xFFFF);
            FuzzLocalMessage(m.data(), m.size());
            PutBe16(m.data() + at, 0xFFFF);
            FuzzLocalMessage(m.data(), m.size());
            runs += 2;
        }
    }
    EXPECT_GT(runs, 10000u);
}

}  // namespace
