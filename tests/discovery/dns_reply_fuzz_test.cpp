// Replays mutations of DNS replies through the unicast client's fuzz entry; under ASan an
// over-read fails the test.
#include <gtest/gtest.h>

#include "tests/discovery/dns_reply_builder.h"
#include "tests/fuzz_mutations.h"

int FuzzDnsReply(const std::uint8_t* data, std::size_t size);

namespace {

TEST(DnsReplyFuzz, MutatedRepliesStayInBounds) {
    const std::vector<FuzzBytes> seeds = {
        DnsReplyBuilder(1, 0)
            .question("default._dante-ddm-c._tcp.example", 33)
            .record("", 33, DnsReplyBuilder::Srv(8443, "ddm.example"))
            .record("default._dante-ddm-c._tcp.example", 16, {6, 'p', 'a', 't', 'h', '=', '/'})
            .bytes(),
        DnsReplyBuilder(2, 3).question("missing.example", 33).bytes(),
    };
    const std::size_t runs = ReplayMutations(
        seeds, 4000, [](const FuzzBytes& input) { FuzzDnsReply(input.data(), input.size()); });
    EXPECT_GT(runs, 8000u);
}

}  // namespace
