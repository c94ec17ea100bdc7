// Replays mutations of real daemon results through the DNS-SD fuzz entry; under ASan an
// over-read fails the test.
#include <gtest/gtest.h>

#include "discovery/dnssd/dnssd_names.h"
#include "discovery/dnssd/dnssd_results.h"
#include "sim/advertise/unit_advert.h"
#include "tests/fuzz_mutations.h"

// Takes raw bytes and their length. It is declared here so the test can call it directly for each
// mutated input.
int FuzzDnssdResults(const std::uint8_t* data, std::size_t size);

namespace {

// Four seeds are used: a conmon TXT record with a gap in the middle, subtype PTR rdata, a full
// name with escapes, and a string of fields separated by NUL bytes. Each mutation is replayed
// through the fuzz entry. The run count must exceed 12000, which is more than 3000 on average for
// each of the four seeds.
TEST(DnssdFuzz, MutatedResultsStayInBounds) {
    std::vector<FuzzBytes> seeds;
    ConmonTxtValues values;
    values.gapInMiddle = true;
    std::vector<std::string> entries = ConmonTxtEntries(values);
    std::vector<std::string_view> views(entries.begin(), entries.end());
    FuzzBytes txt;
    ASSERT_TRUE(DnssdTxtFromEntries(views, txt));
    seeds.push_back(txt);
    FuzzBytes ptr;
    ASSERT_TRUE(SubtypePtrData("TKM1-Demo", ptr));
    seeds.push_back(ptr);
    seeds.push_back(FuzzBytesOf("TKM1\\.Demo\\032x._netaudio-cmc._udp.local."));
    // The explicit length of 45 keeps the embedded NUL bytes. Constructing from a bare char
    // pointer would stop at the first one.
    seeds.push_back(
        FuzzBytesOf(std::string("TKM1-Demo\0TKM1-Demo.local\0mf=VornaE\0\0model=_8", 45)));
    const std::size_t runs = ReplayMutations(
        seeds, 3000, [](const FuzzBytes& input) { FuzzDnssdResults(input.data(), input.size()); });
    EXPECT_GT(runs, 12000u);
}

}  // namespace
