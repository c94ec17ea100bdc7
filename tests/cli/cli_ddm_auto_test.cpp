// reflasher-cli --ddm auto: the Domain Manager is found by DNS, as on a site whose DNS server
// names it. Runs in the private network of scripts/dnssd-harness.sh, whose dnsmasq answers
// "default._dante-ddm-c._tcp" in its zone with ddm.<zone> port 8443; this test points the
// resolver at that server and zone (a bind mount, private to the harness's mount namespace)
// and runs the simulated Domain Manager on that port.
#include <gtest/gtest.h>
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
        const std::string resolver = TempPath("resolv.conf");
        std::ofstream(resolver) << "nameserver " << std::getenv("REFLASHER_HARNESS_DNS")
                                << "\nsearch " << std::getenv("REFLASHER_HARNESS_DOMAIN") << "\n";
        if (mount(resolver.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "the resolver file cannot be replaced here: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) umount("/etc/resolv.conf");
        CliDdm::TearDown();
    }

    bool mounted_ = false;
};

TEST_F(CliDdmAuto, TheDomainManagerFoundByDnsRelaysTheQuery) {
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

}  // namespace
