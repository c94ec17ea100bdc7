// What the Domain Manager discoveries make of the names and records they are given; no daemon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domains/discovery/mdns_host_name.h"
#include "domains/discovery/srv_rdata.h"
#include "tests/fuzz_mutations.h"

// The fuzz entry for the SRV reader, driven further down by mutations of two well-formed records.
int FuzzSrvRdata(const std::uint8_t* data, std::size_t size);

namespace {

// A name is reported only when it ends in the given domain (trailing dot optional) with a
// non-empty host before it. The host keeps its case and any inner dots. Reverse-lookup names are
// refused even when they end in the domain.
TEST(MdnsHostName, OnlyHostsOfTheLocalDomainAreReportedWithoutTheirEnding) {
    struct Case {
        const char* record;
        bool reported;
        const char* host;
    };
    const Case cases[] = {
        {"ddm-1.local", true, "ddm-1"},
        {"ddm-1.local.", true, "ddm-1"},
        {"DDM-1.LOCAL.", true, "DDM-1"},
        {"ddm.studio.local", true, "ddm.studio"},
        // The domain text inside the name does not make it a host elsewhere.
        {"ddm.localnet.local", true, "ddm.localnet"},
        {"ddm.example.com", false, ""},
        {"ddm.local.example.com", false, ""},
        {"ddmlocal", false, ""},
        {".local", false, ""},
        {"local", false, ""},
        {"4.3.2.1.in-addr.arpa.local", false, ""},
    };
    for (const Case& c : cases) {
        // The host is compared only for reported names; nothing is required of it after a refusal.
        std::string host = "unchanged";
        EXPECT_EQ(MdnsHostFromRecordName(c.record, ".local", &host), c.reported) << c.record;
        if (c.reported) {
            EXPECT_EQ(host, c.host) << c.record;
        }
    }
}

// Lays out SRV data as the reader expects: priority 1 and weight 2 as big-endian 16-bit fields,
// then the port big-endian (8443 = 0x20FB gives 0x20, 0xFB), then the target bytes exactly as
// given, so tests can pass broken names.
std::vector<std::uint8_t> Srv(std::uint16_t port, std::vector<std::uint8_t> target) {
    std::vector<std::uint8_t> out = {
        0, 1, 0, 2, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
    out.insert(out.end(), target.begin(), target.end());
    return out;
}

TEST(SrvRdata, FieldsAndTargetAreReadAndMalformedDataRefused) {
    SrvRdata srv;
    const auto good = Srv(8443, {3, 'd', 'd', 'm', 5, 'l', 'o', 'c', 'a', 'l', 0});
    ASSERT_TRUE(ParseSrvRdata(good.data(), good.size(), &srv));
    EXPECT_EQ(srv.priority, 1);
    EXPECT_EQ(srv.weight, 2);
    EXPECT_EQ(srv.port, 8443);
    // The target comes back in dotted form with a final dot; the root name alone comes back as
    // ".".
    EXPECT_EQ(srv.target, "ddm.local.");
    const auto dotted = Srv(1, {3, 'a', '.', 'b', 0});
    ASSERT_TRUE(ParseSrvRdata(dotted.data(), dotted.size(), &srv));
    EXPECT_EQ(srv.target, "a\\.b.") << "a dot inside a label is escaped";
    const auto root = Srv(0, {0});
    ASSERT_TRUE(ParseSrvRdata(root.data(), root.size(), &srv));
    EXPECT_EQ(srv.target, ".");

    const std::vector<std::vector<std::uint8_t>> bad = {
        {},
        {0, 0, 0, 0, 0, 1},                // no target
        Srv(1, {3, 'd', 'd'}),             // label cut short
        Srv(1, {3, 'd', 'd', 'm'}),        // no terminating zero
        Srv(1, {3, 'd', 'd', 'm', 0, 9}),  // bytes after the name
        Srv(1, {0xC0, 0x0C}),              // compression pointer
    };
    for (const auto& bytes : bad) EXPECT_FALSE(ParseSrvRdata(bytes.data(), bytes.size(), &srv));
}

// A trap inside FuzzSrvRdata fails the test. The count only checks that the replay ran more than
// the 3000 passed in.
TEST(SrvRdataFuzz, MutatedRecordsStayInBounds) {
    const std::vector<FuzzBytes> seeds = {
        Srv(8443, {3, 'd', 'd', 'm', 5, 'l', 'o', 'c', 'a', 'l', 0}),
        Srv(0, {0}),
    };
    const std::size_t runs = ReplayMutations(
        seeds, 3000, [](const FuzzBytes& input) { FuzzSrvRdata(input.data(), input.size()); });
    EXPECT_GT(runs, 3000u);
}

}  // namespace
