// The DNS-SD calls against a real avahi-daemon in the harness's private network, with units
// announced by reflasher-sim and by independent publishers.
#include <net/if.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "common/byte_io.h"
#include "common/ignore_result.h"
#include "dante/runtime/event_loop.h"
#include "dante/runtime/handover_lock.h"
#include "tests/discovery/dnssd_avahi_fixture.h"
#include "tests/discovery/raw_ptr_publisher.h"

namespace {

// Builds a DNS name in uncompressed wire form: each label as a length byte followed by its bytes,
// then one zero byte for the root. For example, {"TKM1-Demo", "local"} gives 9 "TKM1-Demo" 5
// "local" 0, which is 17 bytes.
std::vector<std::uint8_t> WireName(const std::vector<std::string>& labels) {
    std::vector<std::uint8_t> out;
    for (const auto& label : labels) {
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
    return out;
}

// Builds TXT rdata the same way as WireName but with no closing zero byte: each entry is a length
// byte followed by its text, in the order given. For example, {"a=1"} gives 3 'a' '=' '1', and an
// empty list gives no bytes at all.
std::vector<std::uint8_t> TxtBytes(const std::vector<std::string>& entries) {
    std::vector<std::uint8_t> out;
    for (const auto& entry : entries) {
        out.push_back(static_cast<std::uint8_t>(entry.size()));
        out.insert(out.end(), entry.begin(), entry.end());
    }
    return out;
}

// The conmon TXT record reflasher-sim sends for its first unit, entry by entry.
const std::vector<std::string> kFirstUnitTxt = {
    "cmcp_vers=1.4.0",   "cmcp_min=1.0.0",  "id=001dc10000000001", "process=2560",
    "vid=VornaE",        "vba=224.0.0.231", "mf=VornaE",           "model=_0000000000000008",
    "server_vers=4.2.1", "channels=2"};

// The subtype browse must report two units: the simulator's unit, and a unit from avahi-publish
// that is found only through a separately published subtype PTR. Every event must carry the base
// type rather than the subtype, the domain "local.", and the loopback interface index.
TEST_F(DnssdAvahiTest, SubtypeBrowseFindsTheSimulatorsUnitAndAnIndependentOne) {
    REQUIRE_DNSSD_HARNESS();
    startSim("TKM1-Demo");
    ChildProcess avahiPublish;
    // avahi-publish advertises only the base type with one TXT entry; it sets no subtype of its
    // own.
    ASSERT_TRUE(avahiPublish.start(
        "/usr/bin/avahi-publish", {"-s", "Indie-Unit", "_netaudio-cmc._udp", "4455", "mf=VornaE"}));
    // The subtype membership is added by hand as a PTR record at the subtype name. Its rdata is
    // the instance's full name in wire form, and that rdata is what the subtype browse follows.
    RawPtrPublisher subtype;
    ASSERT_TRUE(subtype.publish("VornaE._sub._netaudio-cmc._udp.local",
                                WireName({"Indie-Unit", "_netaudio-cmc", "_udp", "local"})));

    browse(kSubtypeBrowse);
    ASSERT_TRUE(pumpUntil([&] { return sawAdd("TKM1-Demo") && sawAdd("Indie-Unit"); }));
    const unsigned lo = if_nametoindex("lo");
    // The loop checks every event collected so far, not only the two adds the wait looked for.
    for (const BrowseEvent& e : browsed_) {
        EXPECT_EQ(e.error, kDNSServiceErr_NoError);
        EXPECT_EQ(e.type, "_netaudio-cmc._udp.");
        EXPECT_EQ(e.domain, "local.");
        EXPECT_EQ(e.interfaceIndex, lo);
    }
}

// Only a unit whose subtype label is exactly "VornaE" may appear on the subtype browse. A unit
// that advertises "_VornaE" and a unit that advertises no subtype must stay absent.
TEST_F(DnssdAvahiTest, SubtypeBrowseSkipsUnitsWithoutTheMakersLabel) {
    REQUIRE_DNSSD_HARNESS();
    startSim("Vorna-Unit");
    startSim("Underscore-Unit", {"--advertise-subtype", "_VornaE"});
    startSim("Plain-Unit", {"--advertise-subtype", "none"});
    // The plain base-type browse runs first, so that all three units are known to be announced.
    // Without that, their absence from the later subtype browse would prove nothing.
    browse("_netaudio-cmc._udp.");
    ASSERT_TRUE(pumpUntil(
        [&] { return sawAdd("Vorna-Unit") && sawAdd("Underscore-Unit") && sawAdd("Plain-Unit"); }));

    // Every unit is announced by now; the maker's browse sees one of them.
    browsed_.clear();
    // Every open reference is released and its slot set to nullptr. This ends the plain browse, so
    // its events can no longer add the other two names to browsed_, which was just cleared.
    for (DNSServiceRef& ref : refs_) DNSServiceRefDeallocate(std::exchange(ref, nullptr));
    browse(kSubtypeBrowse);
    ASSERT_TRUE(pumpUntil([&] { return sawAdd("Vorna-Unit"); }));
    // A condition that never holds makes the pump run for the full 1.5 s. This gives any late add
    // for the other two units time to arrive. The false result is expected and is discarded.
    pumpUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_FALSE(sawAdd("Underscore-Unit"));
    EXPECT_FALSE(sawAdd("Plain-Unit"));
}

// The simulator withdraws its unit and announces it again after 1500 ms. The browse must therefore
// see an add, then a removal (flags with no kDNSServiceFlagsAdd bit), then a second add. The last
// event must be the add, so the unit ends up present.
TEST_F(DnssdAvahiTest, WithdrawnUnitIsRemovedAndComesBack) {
    REQUIRE_DNSSD_HARNESS();
    startSim("TKM1-Demo", {"--advertise-reannounce-ms", "1500"});
    browse(kSubtypeBrowse);
    ASSERT_TRUE(pumpUntil([&] { return sawAdd("TKM1-Demo"); }));
    ASSERT_TRUE(pumpUntil([&] { return count("TKM1-Demo", 0) == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return count("TKM1-Demo", kDNSServiceFlagsAdd) == 2; }));
    EXPECT_EQ(browsed_.back().flags, kDNSServiceFlagsAdd);
}

// SIGKILL gives avahi-publish no chance to withdraw its service. The removal event can therefore
// come only from the daemon's side.
TEST_F(DnssdAvahiTest, KilledPublisherIsRemoved) {
    REQUIRE_DNSSD_HARNESS();
    ChildProcess avahiPublish;
    ASSERT_TRUE(avahiPublish.start("/usr/bin/avahi-publish",
                                   {"-s", "Short-Lived", "_netaudio-cmc._udp", "4455"}));
    browse("_netaudio-cmc._udp.");
    ASSERT_TRUE(pumpUntil([&] { return sawAdd("Short-Lived"); }));
    avahiPublish.signal(SIGKILL);
    EXPECT_TRUE(pumpUntil([&] { return count("Short-Lived", 0) == 1; }));
}

// A resolve must return the escaped full name with a closing dot, the host's name in the local
// domain, the port, and the TXT bytes exactly as kFirstUnitTxt encodes them, in the same order.
TEST_F(DnssdAvahiTest, ResolveGivesHostLabelPortAndTxtBytesAsSent) {
    REQUIRE_DNSSD_HARNESS();
    startSim("TKM1-Demo", {"--advertise-port", "4321"});
    startSim("Port-Zero", {"--advertise-port", "0"});
    browse(kSubtypeBrowse);
    ASSERT_TRUE(pumpUntil([&] { return sawAdd("TKM1-Demo") && sawAdd("Port-Zero"); }));

    const ResolveResult unit = resolve("TKM1-Demo");
    ASSERT_EQ(unit.error, kDNSServiceErr_NoError);
    EXPECT_EQ(unit.fullname, "TKM1-Demo._netaudio-cmc._udp.local.");
    EXPECT_EQ(unit.hosttarget, "TKM1-Demo.local.");
    // The resolve reports the port in network byte order, so it is compared with htons(4321)
    // rather than with 4321.
    EXPECT_EQ(unit.port, htons(4321));
    EXPECT_EQ(unit.txt, TxtBytes(kFirstUnitTxt));
    EXPECT_EQ(unit.interfaceIndex, if_nametoindex("lo"));

    // The TXT record as it travels agrees with the resolve, entry order included.
    query("TKM1-Demo._netaudio-cmc._udp.local.", kDNSServiceType_TXT);
    // The TXT query's first answer is the record as it appears on the network. It must match the
    // resolve's bytes exactly, so nothing is reordered or re-encoded on the way.
    ASSERT_TRUE(pumpUntil([&] { return !records_.empty(); }));
    EXPECT_EQ(records_[0].rdata, unit.txt);

    // Port 0 must come through as 0. It needs no conversion, because htons(0) is also 0.
    EXPECT_EQ(resolve("Port-Zero").port, 0);
}

// The query is made with a lower-case instance name while the unit announces "TKM1-Demo", so the
// lookup is expected to ignore case.
TEST_F(DnssdAvahiTest, QueryRecordGivesTheSrvRecord) {
    REQUIRE_DNSSD_HARNESS();
    startSim("TKM1-Demo", {"--advertise-port", "4321"});
    query("tkm1-demo._netaudio-cmc._udp.local.", kDNSServiceType_SRV);
    ASSERT_TRUE(pumpUntil([&] { return !records_.empty(); }));
    const RecordEvent& srv = records_[0];
    EXPECT_EQ(srv.error, kDNSServiceErr_NoError);
    EXPECT_EQ(srv.flags, kDNSServiceFlagsAdd);
    EXPECT_EQ(srv.rrtype, kDNSServiceType_SRV);
    EXPECT_EQ(srv.rrclass, kDNSServiceClass_IN);
    ByteReader reader(srv.rdata.data(), srv.rdata.size());
    // SRV rdata holds priority, weight and port as 16-bit big-endian values, followed by the
    // target name. be16(4) therefore reads the port.
    EXPECT_EQ(reader.be16(4), 4321);
    const auto target = WireName({"TKM1-Demo", "local"});
    // The size must be exactly 6 bytes plus the target name. This means the target is not
    // compressed and no bytes follow it.
    ASSERT_EQ(srv.rdata.size(), 6 + target.size());
    EXPECT_TRUE(std::equal(target.begin(), target.end(), srv.rdata.begin() + 6));

    // The host's address, as the Domain Manager's multicast lookup needs it.
    query("TKM1-Demo.local.", kDNSServiceType_A);
    ASSERT_TRUE(pumpUntil([&] { return records_.size() == 2; }));
    EXPECT_EQ(records_[1].rdata, (std::vector<std::uint8_t>{127, 0, 0, 1}));

    // The unit goes: its records go too.
    sims_.back()->stop();
    // Stopping the simulator must produce one removal (flags 0) for each of the two open queries,
    // which brings records_ to four. The order of the two removals is not checked.
    ASSERT_TRUE(pumpUntil([&] { return records_.size() == 4; }));
    for (std::size_t i = 2; i < 4; ++i) EXPECT_EQ(records_[i].flags, 0u);
}

// SIGHUP makes the simulator withdraw its unit and announce it again after --advertise-restart-ms.
// After that, SIGTERM must end the process with exit code 0.
TEST_F(DnssdAvahiTest, SimulatorRestartWithdrawsItsUnitsAndAnnouncesThemAgain) {
    REQUIRE_DNSSD_HARNESS();
    ChildProcess sim;
    // The simulator is started directly as a ChildProcess rather than through startSim, so that
    // this test holds it and can send it signals.
    ASSERT_TRUE(sim.start(REFLASHER_SIM,
                          {"--conmon-port", "0", "--manager-port", "0", "--quiet", "--advertise",
                           "--unit", "TKM1-Demo:bootloader", "--advertise-restart-ms", "500"}));
    browse(kSubtypeBrowse);
    ASSERT_TRUE(pumpUntil([&] { return sawAdd("TKM1-Demo"); }));
    sim.signal(SIGHUP);
    ASSERT_TRUE(pumpUntil([&] { return count("TKM1-Demo", 0) == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return count("TKM1-Demo", kDNSServiceFlagsAdd) == 2; }));
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.finish(5000).exitCode, 0);
}

// A plain avahi-publish service takes the name "TKM1-Demo" first. The simulator's unit must then
// rename itself to "TKM1-Demo #2", and its subtype PTR must point at the new name. As a result,
// the subtype browse never reports the old name.
TEST_F(DnssdAvahiTest, CollisionRenamesTheUnitAndRepointsItsSubtypeRecord) {
    REQUIRE_DNSSD_HARNESS();
    // Someone else holds the name first (without the maker's subtype).
    ChildProcess avahiPublish;
    ASSERT_TRUE(avahiPublish.start("/usr/bin/avahi-publish",
                                   {"-s", "TKM1-Demo", "_netaudio-cmc._udp", "4455"}));
    browse("_netaudio-cmc._udp.");
    ASSERT_TRUE(pumpUntil([&] { return sawAdd("TKM1-Demo"); }));
    startSim("TKM1-Demo");
    browse(kSubtypeBrowse);
    ASSERT_TRUE(pumpUntil([&] { return sawAdd("TKM1-Demo #2"); }));
    // A one-second wait that never ends early, to catch any late subtype event that names the old
    // instance.
    pumpUntil([] { return false; }, std::chrono::milliseconds(1000));
    EXPECT_EQ(count("TKM1-Demo", kDNSServiceFlagsAdd), 1) << "only the plain browse sees it";
}

TEST_F(DnssdAvahiTest, ResultsWaitForProcessResult) {
    REQUIRE_DNSSD_HARNESS();
    startSim("TKM1-Demo");
    // The reference's socket is polled directly, without the pump, so no DNSServiceProcessResult
    // has been called yet.
    DNSServiceRef ref = browse(kSubtypeBrowse);
    pollfd fd{DNSServiceRefSockFD(ref), POLLIN, 0};
    // 10000 is poll's timeout in milliseconds. A return value of 1 means the single descriptor has
    // data waiting.
    ASSERT_EQ(poll(&fd, 1, 10000), 1);
    // Data is waiting on the socket but no callback has run. Replies are delivered only from
    // inside DNSServiceProcessResult, which the pump then calls.
    EXPECT_TRUE(browsed_.empty()) << "a reply was delivered before DNSServiceProcessResult";
    ASSERT_TRUE(pumpUntil([&] { return sawAdd("TKM1-Demo"); }));
}

// As the device browse runs it: the reference's descriptor is one of the EventLoop's sockets,
// and a pass made by the lock's holder processes it.
TEST_F(DnssdAvahiTest, ReferenceDrivenByTheEventLoopReportsInTheLockHoldersPass) {
    REQUIRE_DNSSD_HARNESS();
    startSim("TKM1-Demo");
    HandoverLock lock;
    lock.setAvailable(true);
    EventLoop* loop = nullptr;
    ASSERT_EQ(event_loop_new(&loop), SdkError::SUCCESS);
    // Seen is the browse callback's context. It holds the lock to check, the names reported so
    // far, and a flag that is set if any callback runs while its thread does not hold the lock.
    struct Seen {
        HandoverLock* lock;
        std::vector<std::string> names;
        bool outsideLock = false;
    } seen{&lock, {}, false};
    DNSServiceRef ref = nullptr;
    ASSERT_EQ(DNSServiceBrowse(
                  &ref, 0, 0, kSubtypeBrowse, "local",
                  [](DNSServiceRef, DNSServiceFlags, std::uint32_t, DNSServiceErrorType,
                     const char* name, const char*, const char*, void* context) {
                      auto* s = static_cast<Seen*>(context);
                      if (!s->lock->heldByMe()) s->outsideLock = true;
                      s->names.push_back(name);
                  },
                  &seen),
              kDNSServiceErr_NoError);
    // The socket callback receives the reference through the void* argument.
    // DNSServiceProcessResult therefore runs only inside processOnce, which the passes thread
    // calls only while it holds the lock.
    ASSERT_EQ(event_loop_add_socket(
                  loop, DNSServiceRefSockFD(ref), SocketReadiness::Read,
                  [](EventLoop*, int, void* r) {
                      DNSServiceProcessResult(static_cast<DNSServiceRef>(r));
                  },
                  ref),
              SdkError::SUCCESS);
    // Callbacks run inside processOnce on this thread, so seen.names is written and read only here
    // until the join. The loop stops after the first name arrives or after 100 passes.
    std::thread passes([&] {
        for (int i = 0; i < 100 && seen.names.empty(); ++i) {
            // An ASSERT inside the lambda ends only the thread's function, and the test continues
            // to the checks after join.
            ASSERT_TRUE(lock.acquire(1000));
            IgnoreResult(processOnce(loop),
                         "a failed pass reports itself; the loop's own bound ends the wait");
            lock.release();
        }
    });
    passes.join();
    EXPECT_EQ(seen.names, std::vector<std::string>{"TKM1-Demo"});
    EXPECT_FALSE(seen.outsideLock);
    // The socket is removed from the loop while the reference is still allocated, because
    // DNSServiceRefSockFD needs a live reference. Only after that are the reference and the loop
    // freed.
    IgnoreResult(event_loop_remove_socket(loop, DNSServiceRefSockFD(ref), SocketReadiness::Read),
                 "the socket may be unwatched already");
    DNSServiceRefDeallocate(ref);
    event_loop_delete(loop);
}

TEST_F(DnssdAvahiTest, DaemonThatGoesAwayGivesTheNotRunningError) {
    REQUIRE_DNSSD_HARNESS();
    browse("_netaudio-cmc._udp.");
    // The killed daemon must reach the open browse as an error callback with ServiceNotRunning.
    ASSERT_EQ(std::system("avahi-daemon --kill"), 0);
    ASSERT_TRUE(pumpUntil([&] {
        return !browsed_.empty() && browsed_.back().error == kDNSServiceErr_ServiceNotRunning;
    }));
    // Calls made while it is away fail at once with the same code.
    for (DNSServiceRef& ref : refs_) DNSServiceRefDeallocate(std::exchange(ref, nullptr));
    const auto before = std::chrono::steady_clock::now();
    DNSServiceRef ref = nullptr;
    EXPECT_EQ(DNSServiceBrowse(&ref, 0, 0, kSubtypeBrowse, "local", OnBrowse, this),
              kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(ref, nullptr);
    // Each new call must fail straight away with ServiceNotRunning and a null reference, in under
    // two seconds, instead of waiting for a daemon.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    // And once it is back, browsing works again.
    ASSERT_EQ(
        std::system(("bash " + std::string(std::getenv("REFLASHER_HARNESS_START_AVAHI"))).c_str()),
        0);
    EXPECT_NE(browse("_netaudio-cmc._udp."), nullptr);
}

}  // namespace
