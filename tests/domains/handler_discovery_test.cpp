// The handler finding its Domain Manager by DNS: the discovery pointed at a DNS server the test
// plays on loopback (through the interface's resolver file), answers turned into the address.
#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/ignore_result.h"
#include "domains/discovery/ddm_discovery_testing.h"
#include "domains/handler/dante_domain_handler_testing.h"
#include "platform/net_interfaces.h"
#include "tests/discovery/dns_reply_builder.h"
#include "tests/discovery/loopback_dns_server.h"
#include "tests/domains/handler_fixture.h"

namespace {

// Points every discovery the handler prepares at the test's own DNS server on loopback, through a
// temporary resolver file that names 127.0.0.1.
class HandlerDiscovery : public HandlerFixture {
  protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        ASSERT_NE(dns.port(), 0);
        // mkstemp fills in the X's and creates the file. The filled-in path is kept so TearDown
        // can remove it.
        char path[] = "/tmp/reflasher-handler-resolv-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        const char text[] = "nameserver 127.0.0.1\n";
        // The count leaves out the array's terminating zero, so the file holds only the text line.
        ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
        close(fd);
        env.resolvConf = resolvConf = path;
        // Prepare runs for the handler's discovery with this fixture as its user pointer. It hands
        // the discovery the resolver file and the server's port.
        dante_domain_handler_set_discovery_prepare(h, &Prepare, this);
    }
    void TearDown() override {
        HandlerFixture::TearDown();
        std::remove(resolvConf.c_str());
    }

    // The next question the test's DNS server is asked (dotted), "" when none came in time.
    std::string receiveQuery() {
        // Waits with a bound of 3000 for a question; questionName gives "" if none arrived.
        dns.receive(loop, 3000);
        return dns.questionName();
    }
    // The reply echoes the question with type 33 (SRV) and carries one SRV record for it.
    void answer(const std::string& asked, std::uint16_t port, const std::string& target) {
        dns.reply(DnsReplyBuilder(0, 0)
                      .question(asked, 33)
                      .record("", 33, DnsReplyBuilder::Srv(port, target))
                      .bytes());
    }
    std::string address(std::uint16_t* port) {
        char host[256];
        // Any error from the handler, such as no address known yet, reads as "".
        if (dante_domain_handler_get_ddm_address(h, host, sizeof host, port) != SdkError::SUCCESS)
            return "";
        return host;
    }

    LoopbackDnsServer dns;
    std::string resolvConf;
    InterfaceEnv env;

  private:
    static void Prepare(ddm_client_url_discovery* d, void* user) {
        auto* self = static_cast<HandlerDiscovery*>(user);
        ddm_discovery_set_interface_env(d, &self->env);
        ddm_discovery_set_dns_port(d, self->dns.port());
    }
};

TEST_F(HandlerDiscovery, AnSrvAnswerBecomesTheAddress) {
    const unsigned lo = if_nametoindex("lo");
    ASSERT_EQ(dante_domain_handler_start_ddm_discovery(h, lo), SdkError::SUCCESS);
    EXPECT_EQ(dante_domain_handler_get_public_state(h), kDomainDiscovering);
    // A second start while the first is still discovering is refused.
    EXPECT_EQ(dante_domain_handler_start_ddm_discovery(h, lo), SdkError::INVALIDSTATE);
    std::uint16_t port = 0;
    EXPECT_EQ(address(&port), "");

    const std::string asked = receiveQuery();
    ASSERT_EQ(asked, "default._dante-ddm-c._tcp");
    answer(asked, 8443, "ddm.example.");
    ASSERT_TRUE(runUntilState(2));
    // The SRV target's final dot is dropped in the address the handler reports.
    EXPECT_EQ(address(&port), "ddm.example");
    EXPECT_EQ(port, 8443);
    EXPECT_EQ(takeEvents().flags, kDomainEventStateChanged);
}

TEST_F(HandlerDiscovery, AGivenAddressStopsTheDiscovery) {
    ASSERT_EQ(dante_domain_handler_start_ddm_discovery(h, if_nametoindex("lo")), SdkError::SUCCESS);
    const std::string asked = receiveQuery();
    ASSERT_FALSE(asked.empty());
    // Given a port of 0, the address is read back further down with port 8999.
    ASSERT_EQ(dante_domain_handler_set_ddm_address(h, "given.example", 0), SdkError::SUCCESS);
    // The answer comes too late: nobody is listening for it any more.
    answer(asked, 8443, "late.example");
    // A few loop passes give the late reply time to arrive. Neither the address nor the event
    // queue may change because of it.
    for (int i = 0; i < 5; ++i)
        IgnoreResult(processOnce(loop),
                     "a failed pass reports itself; the loop's own bound ends the wait");
    std::uint16_t port = 0;
    EXPECT_EQ(address(&port), "given.example");
    EXPECT_EQ(port, 8999);
    EXPECT_TRUE(events.empty());
}

}  // namespace
