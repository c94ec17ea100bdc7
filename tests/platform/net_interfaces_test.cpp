/*
 * Tests the network fact readers: resolver text parsing, the default gateway from a route table,
 * per-interface facts from a sysfs-style tree, and the machine's live interface list. The file
 * readers get files written into a TempTree, so each case sets the exact bytes read. Only the last
 * test reads the real system. Missing files, unknown interfaces and malformed lines are expected
 * to give zero, -1 or empty values, never an error.
 */
#include "platform/net_interfaces.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_tree.h"

namespace {

// Packs four octets with the first octet highest, so Ip(192, 168, 1, 1) is 0xC0A80101; every
// expected address below is in this form.
constexpr std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// name becomes the test's suffix through the lambda passed to INSTANTIATE_TEST_SUITE_P.
struct ResolverCase {
    const char* name;
    const char* text;
    std::uint32_t dns;
    const char* suffix;
};

class ResolverText : public ::testing::TestWithParam<ResolverCase> {};

TEST_P(ResolverText, FirstIpv4ServerAndTheSuffixTheResolverUses) {
    const ResolverFacts r = ParseResolverText(GetParam().text);
    EXPECT_EQ(r.dnsServer, GetParam().dns);
    EXPECT_EQ(r.dnsSuffix, GetParam().suffix);
}

// The rows pin the rules: a non-IPv4 nameserver is skipped and the first IPv4 one kept, lines
// starting with # or ; are ignored, a trailing # comment after an address is dropped, the first
// search domain becomes the suffix, a later search line overrides an earlier domain line, and
// lines with no address or a bad one give nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolverText,
    ::testing::Values(
        ResolverCase{"plain", "nameserver 10.0.0.53\nsearch studio.example lab.example\n",
                     Ip(10, 0, 0, 53), "studio.example"},
        ResolverCase{"ipv6first",
                     "nameserver fd00::53\nnameserver 192.0.2.1\nnameserver 192.0.2.2\n",
                     Ip(192, 0, 2, 1), ""},
        ResolverCase{"comments",
                     "# nameserver 1.2.3.4\n; search no.example\nnameserver 192.0.2.9 # main\n",
                     Ip(192, 0, 2, 9), ""},
        ResolverCase{"lastwins", "domain first.example\nsearch second.example\n", 0,
                     "second.example"},
        ResolverCase{"garbage", "nameserver\nnameserver not-an-address\nsearch\n\x01\x02", 0, ""},
        ResolverCase{"empty", "", 0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// A missing file gives a zero server and an empty suffix, the same as an empty file.
TEST(ResolverFile, AMissingFileGivesNothing) {
    const ResolverFacts r = ReadResolverFacts("/nonexistent/resolv.conf");
    EXPECT_EQ(r.dnsServer, 0u);
    EXPECT_TRUE(r.dnsSuffix.empty());
}

// The table uses the kernel route file layout: tab-separated fields with addresses in hex and in
// little-endian byte order, and flags 0003 meaning up with a gateway.
TEST(DefaultGateway, TheDefaultRouteWithAGatewayOfThatInterface) {
    TempTree t;
    t.write(
        "route",
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth1\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"    // on-link network
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"  // default via 192.168.1.1
        "eth1\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"    // default without gateway
        "eth2\n"                                                          // cut short
        "eth2\tzz\tyy\txx\n"                                              // not hex
        "eth3\t00000000\t0A0B0C0D\n");                                    // no flags
    // 0101A8C0 is read as the bytes C0 A8 01 01, which is 192.168.1.1.
    EXPECT_EQ(ReadDefaultGateway(t.path("route"), "eth0"), Ip(192, 168, 1, 1));
    // eth1's default route has flags 0001 and a zero gateway, and its other line is not a default
    // route, so no gateway is found.
    EXPECT_EQ(ReadDefaultGateway(t.path("route"), "eth1"), 0u);
    EXPECT_EQ(ReadDefaultGateway(t.path("route"), "wlan0"), 0u);
    // Lines cut short, or with fields that are not hex, are skipped instead of failing the whole
    // read.
    EXPECT_EQ(ReadDefaultGateway(t.path("route"), "eth2"), 0u);
    // eth3's line stops after the gateway and has no flags field, so it is not used.
    EXPECT_EQ(ReadDefaultGateway(t.path("route"), "eth3"), 0u);
    EXPECT_EQ(ReadDefaultGateway(t.path("missing"), "eth0"), 0u);
}

// A sysfs tree as Linux lays it out: class entries are links into the device tree.
TEST(SysfsFacts, ReadsTypeStateSpeedAndWhereTheDeviceLives) {
    TempTree t;
    t.write("devices/pci0000:00/net/eth0/type", "1\n");
    t.write("devices/pci0000:00/net/eth0/operstate", "up\n");
    t.write("devices/pci0000:00/net/eth0/speed", "1000\n");
    t.write("devices/pci0000:00/net/eth0/uevent", "INTERFACE=eth0\nIFINDEX=2\n");
    // The relative link resolves from class/net to the device directory; veth0 under
    // devices/virtual is expected to be reported virtual and the devices under pci0000:00 not.
    t.link("class/net/eth0", "../../devices/pci0000:00/net/eth0");
    t.write("devices/virtual/net/veth0/type", "1\n");
    t.write("devices/virtual/net/veth0/operstate", "down\n");
    // An empty speed file is read as an unknown speed of -1.
    t.write("devices/virtual/net/veth0/speed", "");  // the kernel refuses to read it
    t.link("class/net/veth0", "../../devices/virtual/net/veth0");
    t.write("devices/pci0000:00/net/wlan0/type", "1\n");
    t.write("devices/pci0000:00/net/wlan0/uevent", "DEVTYPE=wlan\nINTERFACE=wlan0\n");
    // A wireless subdirectory marks the interface wireless, and devtype comes from the DEVTYPE
    // line of uevent.
    t.mkdir("devices/pci0000:00/net/wlan0/wireless");
    t.link("class/net/wlan0", "../../devices/pci0000:00/net/wlan0");

    const std::string cls = t.path("class/net");
    const SysfsInterfaceFacts eth = ReadSysfsFacts(cls, "eth0");
    EXPECT_EQ(eth.type, 1);
    EXPECT_EQ(eth.operstate, "up");
    EXPECT_EQ(eth.speedMbps, 1000);
    EXPECT_FALSE(eth.isVirtual);
    EXPECT_FALSE(eth.wireless);
    const SysfsInterfaceFacts veth = ReadSysfsFacts(cls, "veth0");
    EXPECT_TRUE(veth.isVirtual);
    EXPECT_EQ(veth.operstate, "down");
    EXPECT_EQ(veth.speedMbps, -1);
    const SysfsInterfaceFacts wlan = ReadSysfsFacts(cls, "wlan0");
    EXPECT_TRUE(wlan.wireless);
    EXPECT_EQ(wlan.devtype, "wlan");
    // wlan0 has no operstate file, so its operstate is left empty.
    EXPECT_TRUE(wlan.operstate.empty());
    // An interface with no entry gives type -1 and is not counted as virtual.
    const SysfsInterfaceFacts gone = ReadSysfsFacts(cls, "nosuch0");
    EXPECT_EQ(gone.type, -1);
    EXPECT_FALSE(gone.isVirtual);
}

TEST(SystemInterfaces, ThisMachineHasItsLoopbackWithAnAddress) {
    std::vector<RawInterface> list;
    ASSERT_EQ(ReadSystemInterfaces(&list), 0);
    bool found = false;
    for (const RawInterface& r : list) {
        EXPECT_TRUE(r.hasAddress) << r.name;
        EXPECT_NE(r.index, 0u) << r.name;
        if (r.name == "lo") {
            found = true;
            EXPECT_EQ(r.address, Ip(127, 0, 0, 1));
            EXPECT_EQ(r.netmask, Ip(255, 0, 0, 0));
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
