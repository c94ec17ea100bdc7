// reflasher-cli --ddm auto: the Domain Manager is found by DNS, as on a site whose DNS server
// names it, or by multicast DNS where no DNS server is set. Runs in the private network of
// scripts/dnssd-harness.sh, whose dnsmasq answers "default._dante-ddm-c._tcp" in its zone with
// ddm.<zone> port 8443 and whose avahi-daemon carries the simulator's announcement; each test
// writes the resolver file it needs (a bind mount, private to the harness's mount namespace).
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "cli_ddm_fixture.h"
#include "tests/discovery/dnssd_pump.h"

namespace {

class CliDdmAuto : public CliDdm {
  protected:
    void SetUp() override {
        CliDdm::SetUp();
        REQUIRE_DNSSD_HARNESS();
    }
    void TearDown() override {
        if (mounted_) umount("/etc/resolv.conf");
        CliDdm::TearDown();
    }
    // False (the test skips) where the resolver file cannot be replaced.
    bool useResolver(const std::string& text) {
        const std::string resolver = TempPath("resolv.conf");
        std::ofstream(resolver) << text;
        mounted_ = mount(resolver.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
        return mounted_;
    }

    bool mounted_ = false;
};

TEST_F(CliDdmAuto, TheDomainManagerFoundByDnsRelaysTheQuery) {
    if (!useResolver("nameserver " + std::string(std::getenv("REFLASHER_HARNESS_DNS")) +
                     "\nsearch " + std::getenv("REFLASHER_HARNESS_DOMAIN") + "\n"))
        GTEST_SKIP() << "the resolver file cannot be replaced here: " << std::strerror(errno);
    ASSERT_TRUE(startDdm({"--ddm-port", "8443", "--unit", "TKM1-A:bootloader"}));
    const ProcessOutput query =
        CliIn("Studio A", {"query", "--device", "TKM1-A", "--json", "--verbose"}, "auto");
    ASSERT_EQ(query.exitCode, 0) << query.out << query.err;
    EXPECT_EQ(ResultOf(Events(query.out), "TKM1-A").mode, "bootloader");
    // The login went to the host the DNS answer named.
    EXPECT_NE(query.err.find("https://ddm." + std::string(std::getenv("REFLASHER_HARNESS_DOMAIN")) +
                             ":8443/"),
              std::string::npos)
        << query.err;
    EXPECT_GT(Relayed(finish().out), 0);
}

// No DNS server: the multicast answer names the harness's host in ".local", which this
// resolver (files, then DNS) cannot resolve, as on a desktop without a multicast DNS name
// service. The login and the link go to the address avahi-daemon gave for it.
TEST_F(CliDdmAuto, ADomainManagerFoundByMulticastDnsIsReachedAtTheAddressItsAnnouncementGave) {
    if (!useResolver("search " + std::string(std::getenv("REFLASHER_HARNESS_DOMAIN")) + "\n"))
        GTEST_SKIP() << "the resolver file cannot be replaced here: " << std::strerror(errno);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo("reflasher-harness.local", nullptr, &hints, &found);
    if (resolved == 0) freeaddrinfo(found);
    ASSERT_NE(resolved, 0) << "the system resolver knows the name: nothing to show here";
    ASSERT_TRUE(startDdm({"--ddm-advertise", "--unit", "TKM1-A:bootloader"}));
    const ProcessOutput query =
        CliIn("Studio A", {"query", "--device", "TKM1-A", "--json", "--verbose"}, "auto");
    ASSERT_EQ(query.exitCode, 0) << query.out << query.err;
    EXPECT_EQ(ResultOf(Events(query.out), "TKM1-A").mode, "bootloader");
    // The log names the host; the connection went to its address.
    EXPECT_NE(query.err.find("https://reflasher-harness.local:"), std::string::npos) << query.err;
    EXPECT_NE(query.err.find("(at 127.0.0.1:"), std::string::npos) << query.err;
    EXPECT_GT(Relayed(finish().out), 0);
}

}  // namespace
