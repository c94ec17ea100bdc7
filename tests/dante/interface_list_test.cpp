/*
 * Checks aud_interface_list_with_env against a fake machine: the fixture's listInterfaces callback
 * returns the RawInterface records built by add, and the sysfs, route and resolver paths of
 * InterfaceEnv point into a TempTree. The resulting records are checked for class, order,
 * addresses, gateway, DNS server and suffix, link speed and the lines written to stderr, and the
 * helpers aud_interface_find_by_index and aud_interface_first_with are checked on them.
 * aud_interface_list also runs on the real host, and inside a private network namespace, where
 * this binary is started again with RF_IFLIST_DUMP so that a static object prints the list before
 * any test runs.
 */
#include "dante/runtime/interface_list.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/net_interfaces.h"
#include "tests/common/log_capture.h"
#include "tests/platform/temp_tree.h"

namespace {

// Packs four octets with the first as the top byte, so Ip(192, 0, 2, 4) is 0xC0000204, the form in
// which records hold addresses.
constexpr std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// A machine made of a fake interface list and a sysfs / resolver tree in a temp directory.
class InterfaceListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A capture-free lambda, so it converts to the plain callback type; it reaches the fixture
        // through the pointer set in env.user.
        env.listInterfaces = [](std::vector<RawInterface>* out, void* self) {
            *out = static_cast<InterfaceListTest*>(self)->raws;
            return 0;
        };
        env.user = this;
        env.sysClassNet = tree.path("class/net");
        env.procNetRoute = tree.path("route");
        env.resolvConf = tree.path("resolv.conf");
        tree.write("resolv.conf", "nameserver 192.0.2.53\nsearch studio.example\n");
        tree.write("route",
                   "Iface\tDestination\tGateway\tFlags\n"
                   "eth0\t00000000\t010200C0\t0003\n");
    }
    // An interface with an address; `where` is "virtual" or a bus path.
    void add(const std::string& name, std::uint32_t index, unsigned flags, const std::string& where,
             const std::string& operstate, const std::string& extra = "") {
        RawInterface r;
        r.name = name;
        r.index = index;
        r.flags = flags;
        r.hasAddress = true;
        r.address = Ip(192, 0, 2, static_cast<unsigned>(index & 0xFF));
        r.netmask = Ip(255, 255, 255, 0);
        r.hasMac = true;
        for (int i = 0; i < 6; ++i) r.mac[i] = static_cast<std::uint8_t>(index + i);
        raws.push_back(r);
        // The device directory sits under devices/<where>, and class/net/<name> links to it
        // through ../../; with where set to virtual, veth0 lands under devices/virtual and is
        // expected to be classed Virtual.
        const std::string dev = "devices/" + where + "/net/" + name;
        // The type file holds one value for lo, another for the firewire extra and 1 for the rest;
        // the wireless directory and the bluetooth uevent line below mark the other two classes.
        tree.write(dev + "/type", name == "lo" ? "772\n" : (extra == "firewire" ? "24\n" : "1\n"));
        tree.write(dev + "/operstate", operstate + "\n");
        tree.write(dev + "/speed", "100\n");
        if (extra == "wireless") tree.mkdir(dev + "/wireless");
        if (extra == "bluetooth") tree.write(dev + "/uevent", "DEVTYPE=bluetooth\n");
        tree.link("class/net/" + name, "../../" + dev);
    }
    std::vector<InterfaceRecord> list() {
        std::vector<InterfaceRecord> out;
        LogCapture log;
        // LogCapture holds stderr for the length of the call, and its text is kept for the tests
        // that look for log lines.
        EXPECT_EQ(aud_interface_list_with_env(&env, &out), SdkError::SUCCESS);
        stderrText = log.text();
        return out;
    }

    TempTree tree;
    InterfaceEnv env;
    std::vector<RawInterface> raws;
    std::string stderrText;  // the log's lines
};

// Flags of an interface that is up, running and multicast.
constexpr unsigned kRunning = IFF_UP | IFF_RUNNING | IFF_MULTICAST;

TEST_F(InterfaceListTest, ClassesAndTheirOrder) {
    add("lo", 1, IFF_UP | IFF_RUNNING | IFF_LOOPBACK, "virtual", "unknown");
    add("veth0", 2, kRunning, "virtual", "up");
    add("wlan0", 3, kRunning, "pci0000:00", "up", "wireless");
    add("eth1", 7, kRunning, "pci0000:00", "up");
    add("eth0", 4, kRunning, "pci0000:00", "up");
    add("bnep0", 5, kRunning, "pci0000:00", "up", "bluetooth");
    add("fw0", 6, kRunning, "pci0000:00", "up", "firewire");
    std::vector<std::string> order;
    std::vector<InterfaceClass> classes;
    for (const InterfaceRecord& r : list()) {
        order.push_back(r.name);
        classes.push_back(r.cls);
    }
    // The list is sorted by class in the order Physical, Loopback, Wireless, Virtual, Ieee1394,
    // Bluetooth, whatever order the raw interfaces arrived in; eth1 was added before eth0 yet
    // comes after it.
    EXPECT_EQ(order,
              (std::vector<std::string>{"eth0", "eth1", "lo", "wlan0", "veth0", "fw0", "bnep0"}));
    EXPECT_EQ(classes,
              (std::vector<InterfaceClass>{InterfaceClass::Physical, InterfaceClass::Physical,
                                           InterfaceClass::Loopback, InterfaceClass::Wireless,
                                           InterfaceClass::Virtual, InterfaceClass::Ieee1394,
                                           InterfaceClass::Bluetooth}));
}

TEST_F(InterfaceListTest, FieldsOfARecord) {
    add("eth0", 4, kRunning, "pci0000:00", "up");
    add("lo", 1, IFF_UP | IFF_RUNNING | IFF_LOOPBACK, "virtual", "unknown");
    // Up but not running, with operstate down, so its record is not up and has no speed.
    add("eth9", 9, IFF_UP | IFF_BROADCAST, "pci0000:00", "down");
    const std::vector<InterfaceRecord> l = list();
    InterfaceRecord eth, lo, down;
    ASSERT_EQ(aud_interface_find_by_index(l, 4, &eth), SdkError::SUCCESS);
    EXPECT_EQ(eth.name, "eth0");
    EXPECT_EQ(eth.adapterName, "eth0");
    EXPECT_EQ(eth.pktinfoIndex, 4);
    EXPECT_EQ(eth.address, Ip(192, 0, 2, 4));
    EXPECT_EQ(eth.netmask, Ip(255, 255, 255, 0));
    EXPECT_EQ(eth.gateway, Ip(192, 0, 2, 1));
    EXPECT_EQ(eth.dnsServer, Ip(192, 0, 2, 53));
    EXPECT_EQ(eth.dnsSuffix, "studio.example");
    EXPECT_EQ(eth.mac[0], 4);
    EXPECT_EQ(eth.mac[5], 9);
    EXPECT_TRUE(eth.up);
    EXPECT_TRUE(eth.multicast);
    EXPECT_FALSE(eth.loopback);
    EXPECT_EQ(eth.linkSpeedMbps, 100u);
    ASSERT_EQ(aud_interface_find_by_index(l, 1, &lo), SdkError::SUCCESS);
    EXPECT_TRUE(lo.loopback);
    EXPECT_TRUE(lo.up);  // "unknown" state, but up and running
    EXPECT_FALSE(lo.multicast);
    EXPECT_EQ(lo.gateway, 0u);
    ASSERT_EQ(aud_interface_find_by_index(l, 9, &down), SdkError::SUCCESS);
    EXPECT_FALSE(down.up);
    EXPECT_EQ(down.linkSpeedMbps, 0u);  // only up interfaces have a speed
    // No interface has index 5, so the lookup reports NOTFOUND.
    EXPECT_EQ(aud_interface_find_by_index(l, 5, &down), SdkError::NOTFOUND);
    // An up interface logs its 100 Mbps speed as TX and RX, and the down eth9 logs zeros.
    EXPECT_NE(stderrText.find("aud_interface_list_with_env: UP=1 TX=100 RX=100\n"),
              std::string::npos)
        << stderrText;
    EXPECT_NE(stderrText.find("aud_interface_list_with_env: UP=0 TX=0 RX=0\n"), std::string::npos)
        << stderrText;
}

TEST_F(InterfaceListTest, FirstInterfaceWithAProperty) {
    add("eth9", 9, IFF_UP | IFF_BROADCAST, "pci0000:00", "down");
    add("lo", 1, IFF_UP | IFF_RUNNING | IFF_LOOPBACK, "virtual", "unknown");
    add("veth0", 3, kRunning, "virtual", "up");
    const std::vector<InterfaceRecord> l = list();
    InterfaceRecord r;
    ASSERT_EQ(aud_interface_first_with(l, kInterfaceUp, &r), SdkError::SUCCESS);
    EXPECT_EQ(r.name, "lo");  // the down physical one comes first but is not up
    ASSERT_EQ(aud_interface_first_with(l, kInterfaceUp | kInterfaceNotLoopback, &r),
              SdkError::SUCCESS);
    EXPECT_EQ(r.name, "veth0");
    // A mask of 0 asks for nothing, so the first record is taken; that is eth9, because physical
    // interfaces sort first.
    ASSERT_EQ(aud_interface_first_with(l, 0, &r), SdkError::SUCCESS);
    EXPECT_EQ(r.name, "eth9");
    // No record is both loopback and multicast.
    EXPECT_EQ(aud_interface_first_with(l, kInterfaceLoopback | kInterfaceMulticast, &r),
              SdkError::NOTFOUND);
}

TEST_F(InterfaceListTest, AnIndexBeyondSixteenBitsKeepsItsLowBitsForPacketInfo) {
    // 0x10005 is 65541: the record keeps the full index, while pktinfoIndex keeps the low 16 bits,
    // 5, and a warning names both.
    add("eth0", 0x10005, kRunning, "pci0000:00", "up");
    const std::vector<InterfaceRecord> l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].index, 0x10005u);
    EXPECT_EQ(l[0].pktinfoIndex, 5);
    EXPECT_NE(
        stderrText.find("aud_interface_list_with_env: Possible windows interface index corruption: "
                        "interface eth0 claims to have index 65541.Setting pktinfo_index to 5.\n"),
        std::string::npos)
        << stderrText;
}

TEST_F(InterfaceListTest, NoInterfacesIsAnEmptyListAndAFailureIsMapped) {
    // With no raw interfaces the listing succeeds and is empty.
    EXPECT_TRUE(list().empty());
    // A listing failure returning EMFILE maps to SdkError::MFILE, and the output, which held one
    // stale record, is emptied.
    env.listInterfaces = [](std::vector<RawInterface>*, void*) { return EMFILE; };
    std::vector<InterfaceRecord> out(1);
    EXPECT_EQ(aud_interface_list_with_env(&env, &out), SdkError::MFILE);
    EXPECT_TRUE(out.empty());
}

// This machine: its loopback has class 2 and comes after every physical interface.
TEST(InterfaceListHere, LoopbackIsClassifiedAndSortsAfterPhysicalInterfaces) {
    std::vector<InterfaceRecord> l;
    // The list writes nothing at the log's default level: the idle window lists often.
    testing::internal::CaptureStderr();
    ASSERT_EQ(aud_interface_list(&l), SdkError::SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    InterfaceRecord lo;
    // The real loopback is found through the index the system gives for lo.
    ASSERT_EQ(aud_interface_find_by_index(l, if_nametoindex("lo"), &lo), SdkError::SUCCESS);
    EXPECT_EQ(lo.cls, InterfaceClass::Loopback);
    EXPECT_TRUE(lo.loopback);
    EXPECT_TRUE(lo.up);
    EXPECT_EQ(lo.address, Ip(127, 0, 0, 1));
    bool seenLoopback = false;
    // Any physical interface seen after the loopback fails the test.
    for (const InterfaceRecord& r : l) {
        if (r.cls == InterfaceClass::Loopback) seenLoopback = true;
        if (r.cls == InterfaceClass::Physical) {
            EXPECT_FALSE(seenLoopback) << r.name << " after the loopback";
        }
    }
}

// The list inside a network namespace of our own, seen by this program started there: a veth
// interface with a known address, gateway, DNS server and suffix. The namespace and its
// resolver file go away with the test.
std::string Shell(const std::string& cmd) {
    // Runs cmd through popen with stderr discarded and returns its stdout; a nonzero exit status
    // prefixes FAILED:, which callers detect with rfind at position 0. When popen itself fails the
    // result is empty and does not read as a failure.
    std::string out;
    if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        if (pclose(p) != 0) out = "FAILED:" + out;
    }
    return out;
}

class InterfaceListNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps this namespace name apart from other runs.
        ns = "rf-iflist-" + std::to_string(getpid());
        // Creating a namespace needs root; a run without it skips instead of failing.
        if (geteuid() != 0 || Shell("ip netns add " + ns).rfind("FAILED", 0) == 0)
            GTEST_SKIP() << "cannot create a network namespace here";
        // Set as soon as the namespace exists, so TearDown removes it even when a later step skips
        // the test.
        created = true;
        etcDir = "/etc/netns/" + ns;
        if (Shell("mkdir -p " + etcDir).rfind("FAILED", 0) == 0)
            GTEST_SKIP() << "cannot write " << etcDir;
        // ip netns exec mounts /etc/netns/<ns>/resolv.conf over /etc/resolv.conf, so the program
        // inside sees this nameserver and suffix.
        FILE* f = std::fopen((etcDir + "/resolv.conf").c_str(), "w");
        if (!f) GTEST_SKIP() << "cannot write the namespace's resolver file";
        std::fputs("nameserver 192.0.2.53\nsearch tkm.example\n", f);
        std::fclose(f);
        const std::string ipn = "ip -n " + ns + " ";
        for (const std::string& step :
             {ipn + "link add rfv0 type veth peer name rfv1",
              ipn + "link set rfv0 address 02:00:5e:00:00:0a",
              ipn + "addr add 192.0.2.10/24 dev rfv0", ipn + "link set rfv0 up",
              ipn + "link set rfv1 up", ipn + "link set lo up",
              ipn + "route add default via 192.0.2.1"}) {
            if (Shell(step).rfind("FAILED", 0) == 0) GTEST_SKIP() << "not permitted: " << step;
        }
    }
    void TearDown() override {
        if (!created) return;
        // Each cleanup step runs whatever the previous one returned.
        Shell("ip netns del " + ns);
        Shell("rm -rf " + etcDir);
        Shell("rmdir /etc/netns");  // only when we left it empty
    }
    std::string ns, etcDir;
    bool created = false;
};

TEST_F(InterfaceListNamespace, AVethInterfaceWithKnownAddressDnsAndSuffix) {
    char self[4096] = {};
    // readlink does not terminate its output; the zeroed buffer and the size less one leave a
    // terminator in place.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // This binary, started inside the namespace with RF_IFLIST_DUMP, prints its list and exits
    // through DumpWhenAsked.
    const std::string out = Shell("ip netns exec " + ns + " env RF_IFLIST_DUMP=1 " + self);
    ASSERT_EQ(out.rfind("FAILED", 0), std::string::npos) << out;
    EXPECT_EQ(
        out,
        "lo class=2 up=1 loopback=1 multicast=0 address=7f000001 netmask=ff000000 gateway=00000000 "
        "dns=c0000235 suffix=tkm.example mac=00:00:00:00:00:00\n"
        "rfv0 class=4 up=1 loopback=0 multicast=1 address=c000020a netmask=ffffff00 "
        "gateway=c0000201 "
        "dns=c0000235 suffix=tkm.example mac=02:00:5e:00:00:0a\n");
}

// Started with RF_IFLIST_DUMP set (inside the namespace), this program prints its interface
// list and ends before any test runs.
struct DumpWhenAsked {
    // A namespace-scope object, so this runs during static initialisation, before any test.
    DumpWhenAsked() {
        if (!std::getenv("RF_IFLIST_DUMP")) return;
        std::vector<InterfaceRecord> l;
        // Exit status 2 makes Shell's pclose fail, so the caller sees FAILED.
        if (aud_interface_list(&l) != SdkError::SUCCESS) _exit(2);
        for (const InterfaceRecord& r : l)
            std::printf(
                "%s class=%d up=%d loopback=%d multicast=%d address=%08x netmask=%08x gateway=%08x "
                "dns=%08x suffix=%s mac=%02x:%02x:%02x:%02x:%02x:%02x\n",
                r.name.c_str(), static_cast<int>(r.cls), r.up, r.loopback, r.multicast, r.address,
                r.netmask, r.gateway, r.dnsServer, r.dnsSuffix.c_str(), r.mac[0], r.mac[1],
                r.mac[2], r.mac[3], r.mac[4], r.mac[5]);
        std::fflush(stdout);
        // _exit ends the process without running tests or destructors; the flush above is needed
        // because _exit does not flush stdio buffers.
        _exit(0);
    }
} dumpWhenAsked;

}  // namespace
