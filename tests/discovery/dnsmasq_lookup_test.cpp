// The unicast DNS client against the harness's dnsmasq, which serves a small zone of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/ignore_result.h"
#include "discovery/unicast_dns/nslookup.h"
#include "tests/discovery/dnssd_pump.h"

namespace {

struct Reply {
    int error;
    NslookupRecord record;
};

// A null record is stored as a default record, so every reply keeps its error code.
void Collect(void* user, int error, const NslookupRecord* record) {
    static_cast<std::vector<Reply>*>(user)->push_back({error, record ? *record : NslookupRecord{}});
}

TEST(DnsmasqLookup, SrvAnswerAndNoSuchName) {
    REQUIRE_DNSSD_HARNESS();
    EventLoop* loop = nullptr;
    ASSERT_EQ(event_loop_new(&loop), SdkError::SUCCESS);
    NslookupClient* client = nullptr;
    ASSERT_EQ(nslookup_new(loop, &client), SdkError::SUCCESS);
    in_addr server{};
    inet_pton(AF_INET, std::getenv("REFLASHER_HARNESS_DNS"), &server);
    ASSERT_EQ(nslookup_set_server(
                  client, server.s_addr,
                  static_cast<std::uint16_t>(std::atoi(std::getenv("REFLASHER_HARNESS_DNS_PORT")))),
              SdkError::SUCCESS);
    const std::string domain = std::getenv("REFLASHER_HARNESS_DOMAIN");
    std::vector<Reply> srv, txt, missing;
    // The mixed case and trailing dot still expect the SRV answer (type 33) below, so the lookup
    // matches names regardless of case and the final dot.
    ASSERT_EQ(nslookup_add_query(client, ("DEFAULT._dante-ddm-c._TCP." + domain + ".").c_str(), 33,
                                 Collect, &srv, nullptr),
              SdkError::SUCCESS);
    // TXT (type 16), written without the trailing dot.
    ASSERT_EQ(nslookup_add_query(client, ("default._dante-ddm-c._tcp." + domain).c_str(), 16,
                                 Collect, &txt, nullptr),
              SdkError::SUCCESS);
    ASSERT_EQ(
        nslookup_add_query(client, ("missing." + domain).c_str(), 33, Collect, &missing, nullptr),
        SdkError::SUCCESS);
    // Up to 100 passes, stopping once each list holds a reply.
    for (int i = 0; i < 100 && (srv.empty() || txt.empty() || missing.empty()); ++i)
        IgnoreResult(processOnce(loop),
                     "a failed pass reports itself; the loop's own bound ends the wait");
    ASSERT_EQ(srv.size(), 1u);
    EXPECT_EQ(srv[0].error, 0);
    EXPECT_EQ(srv[0].record.port, 8443);
    EXPECT_EQ(srv[0].record.target, "ddm." + domain);
    ASSERT_EQ(txt.size(), 1u);
    // The rdata comes back raw: the length byte 9, then the nine characters of "path=/ddm".
    EXPECT_EQ(std::string(txt[0].record.rdata.begin(), txt[0].record.rdata.end()),
              "\x09"
              "path=/ddm");
    ASSERT_EQ(missing.size(), 1u);
    // The DNS rcode for a missing name reaches the callback as the error.
    EXPECT_EQ(missing[0].error, 3) << "no such name";
    // The client is deleted before the loop it was created on.
    nslookup_delete(client);
    event_loop_delete(loop);
}

}  // namespace
