// The handler finding its Domain Manager by DNS: the discovery pointed at a DNS server the test
// plays on loopback (through the interface's resolver file), answers turned into the address.
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "domains/discovery/ddm_discovery_testing.h"
#include "domains/handler/dante_domain_handler_testing.h"
#include "platform/net_interfaces.h"
#include "tests/discovery/dns_reply_builder.h"
#include "tests/domains/handler_fixture.h"

namespace {

class HandlerDiscovery : public HandlerFixture {
  protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        dns = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(dns, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t length = sizeof addr;
        getsockname(dns, reinterpret_cast<sockaddr*>(&addr), &length);
        dnsPort = ntohs(addr.sin_port);
        char path[] = "/tmp/reflasher-handler-resolv-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        const char text[] = "nameserver 127.0.0.1\n";
        ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
        close(fd);
        env.resolvConf = resolvConf = path;
        dante_domain_handler_set_discovery_prepare(h, &Prepare, this);
    }
    void TearDown() override {
        HandlerFixture::TearDown();
        close(dns);
        std::remove(resolvConf.c_str());
    }

    // The next question the test's DNS server is asked (dotted), "" when none came in time.
    std::string receiveQuery() {
        for (int waited = 0; waited < 3000; waited += 20) {
            processOnce(loop);
            pollfd p{dns, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            query.assign(512, 0);
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(dns, query.data(), query.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
            query.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            std::string name;
            for (std::size_t at = 12; at < query.size() && query[at] != 0; at += query[at] + 1u) {
                if (!name.empty()) name += '.';
                name.append(reinterpret_cast<const char*>(&query[at + 1]), query[at]);
            }
            return name;
        }
        return "";
    }
    void answer(const std::string& asked, std::uint16_t port, const std::string& target) {
        std::vector<std::uint8_t> bytes = DnsReplyBuilder(0, 0)
                                              .question(asked, 33)
                                              .record("", 33, DnsReplyBuilder::Srv(port, target))
                                              .bytes();
        bytes[0] = query[0];
        bytes[1] = query[1];
        sendto(dns, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    std::string address(std::uint16_t* port) {
        char host[256];
        if (dante_domain_handler_get_ddm_address(h, host, sizeof host, port) != SdkError::SUCCESS)
            return "";
        return host;
    }

    int dns = -1;
    std::uint16_t dnsPort = 0;
    std::string resolvConf;
    InterfaceEnv env;
    std::vector<std::uint8_t> query;
    sockaddr_in from{};

  private:
    static void Prepare(ddm_client_url_discovery* d, void* user) {
        auto* self = static_cast<HandlerDiscovery*>(user);
        ddm_discovery_set_interface_env(d, &self->env);
        ddm_discovery_set_dns_port(d, self->dnsPort);
    }
};

TEST_F(HandlerDiscovery, AnSrvAnswerBecomesTheAddress) {
    const unsigned lo = if_nametoindex("lo");
    ASSERT_EQ(dante_domain_handler_start_ddm_discovery(h, lo), SdkError::SUCCESS);
    EXPECT_EQ(dante_domain_handler_get_public_state(h), kDomainDiscovering);
    EXPECT_EQ(dante_domain_handler_start_ddm_discovery(h, lo), SdkError::INVALIDSTATE);
    std::uint16_t port = 0;
    EXPECT_EQ(address(&port), "");

    const std::string asked = receiveQuery();
    ASSERT_EQ(asked, "default._dante-ddm-c._tcp");
    answer(asked, 8443, "ddm.example.");
    ASSERT_TRUE(runUntilState(2));
    EXPECT_EQ(address(&port), "ddm.example");
    EXPECT_EQ(port, 8443);
    EXPECT_EQ(takeEvents().flags, kDomainEventStateChanged);
}

TEST_F(HandlerDiscovery, AGivenAddressStopsTheDiscovery) {
    ASSERT_EQ(dante_domain_handler_start_ddm_discovery(h, if_nametoindex("lo")), SdkError::SUCCESS);
    const std::string asked = receiveQuery();
    ASSERT_FALSE(asked.empty());
    ASSERT_EQ(dante_domain_handler_set_ddm_address(h, "given.example", 0), SdkError::SUCCESS);
    // The answer comes too late: nobody is listening for it any more.
    answer(asked, 8443, "late.example");
    for (int i = 0; i < 5; ++i) processOnce(loop);
    std::uint16_t port = 0;
    EXPECT_EQ(address(&port), "given.example");
    EXPECT_EQ(port, 8999);
    EXPECT_TRUE(events.empty());
}

}  // namespace
