// The handler's Domain Manager discovery against a DNS server the test plays, the harness's
// dnsmasq and avahi-daemon, and the simulated Domain Manager's announcement.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>

#include "common/ignore_result.h"
#include "sim/ddm/ddm_advert.h"
#include "tests/discovery/dnssd_pump.h"
#include "tests/domains/discovery_ddm_fixture.h"

// posix_spawn below hands this process's environment to the simulator.
extern char** environ;

namespace {

// A resolver file with only a loopback nameserver, so unicast queries reach the test's own DNS
// server on the port the fixture sets.
constexpr const char* kLocalServer = "nameserver 127.0.0.1\n";

// The query name is default._dante-ddm-c._tcp followed by the resolver file's search suffix, with
// nothing appended when no search line exists. While the query waits, the state reads 1. Each
// round deletes its discovery and clears discovery_, so makeDiscovery can create the next one and
// TearDown finds none left.
TEST_F(DdmDiscoveryTest, UnicastQueryNameIsTheServiceUnderTheInterfaceSuffix) {
    REQUIRE_DNSSD_HARNESS();
    struct Case {
        const char* suffix;
        const char* asked;
    };
    for (const Case& c : {Case{"studio.example", "default._dante-ddm-c._tcp.studio.example"},
                          Case{"", "default._dante-ddm-c._tcp"}}) {
        makeDiscovery(std::string(kLocalServer) +
                      (c.suffix[0] ? std::string("search ") + c.suffix + "\n" : ""));
        ASSERT_EQ(ddm_client_url_discovery_start(discovery_), SdkError::SUCCESS);
        EXPECT_EQ(receiveQuery(2000), c.asked);
        EXPECT_EQ(ddm_discovery_state(discovery_), 1);
        IgnoreResult(ddm_client_url_discovery_delete(discovery_), "teardown");
        discovery_ = nullptr;
    }
}

// On the fake clock the unicast wait lasts 5 s. At 4.9 s the state is still 1 and multicast is 0;
// at 5.1 s the state is 2 and the multicast query has started, logged once. The next unicast query
// follows 10 s after the time-out: at 14.9 s one SRV search line exists, and at 15.2 s there are
// two. At 20.3 s the second time-out finds multicast still running and leaves it.
TEST_F(DdmDiscoveryTest, SilentServerGivesWayToMulticastAfterFiveSecondsAndIsAskedAgainTenLater) {
    REQUIRE_DNSSD_HARNESS();
    useFakeClock();
    makeDiscovery(kLocalServer);
    ASSERT_EQ(ddm_client_url_discovery_start(discovery_), SdkError::SUCCESS);
    ASSERT_FALSE(receiveQuery(2000).empty());
    clock_.advanceMs(4900);
    // A few passes let the loop fire whatever timer the moved clock has made due.
    passes(3);
    EXPECT_EQ(ddm_discovery_state(discovery_), 1) << "gave up on the unicast lookup early";
    EXPECT_EQ(ddm_discovery_mdns_state(discovery_), 0);
    clock_.advanceMs(200);
    passes(3);
    EXPECT_EQ(ddm_discovery_state(discovery_), 2) << "waiting for the next unicast lookup";
    EXPECT_EQ(ddm_discovery_mdns_state(discovery_), 1) << "multicast query started";
    EXPECT_EQ(countLines("Searching for mDNS record default._dante-ddm-c._tcp.local"), 1);
    clock_.advanceMs(9800);
    passes(3);
    EXPECT_EQ(ddm_discovery_state(discovery_), 2);
    EXPECT_EQ(countLines("Searching for DNS SRV"), 1);
    clock_.advanceMs(300);
    passes(3);
    EXPECT_EQ(ddm_discovery_state(discovery_), 1) << "unicast lookup again";
    EXPECT_EQ(countLines("Searching for DNS SRV"), 2);
    EXPECT_EQ(ddm_discovery_mdns_state(discovery_), 1) << "the multicast query keeps running";
    EXPECT_EQ(countLines("mDNS lookup in progress not restarting"), 0);
    // The next round finds the multicast query still running and leaves it.
    clock_.advanceMs(5100);
    passes(3);
    EXPECT_EQ(ddm_discovery_state(discovery_), 2);
    EXPECT_EQ(countLines("mDNS lookup in progress not restarting"), 1);
    EXPECT_TRUE(answers_.empty());
}

TEST_F(DdmDiscoveryTest, FirstUsableUnicastAnswerIsHandedOverOnceAndTheOwnerMayDeleteOnIt) {
    REQUIRE_DNSSD_HARNESS();
    useFakeClock();
    makeDiscovery(kLocalServer);
    ASSERT_EQ(ddm_client_url_discovery_start(discovery_), SdkError::SUCCESS);
    std::string asked = receiveQuery(2000);
    ASSERT_FALSE(asked.empty());
    // Port 0 names no Domain Manager: passed over, and the discovery goes on.
    reply(DnsReplyBuilder(0, 0)
              .question(asked, 33)
              .record("", 33, DnsReplyBuilder::Srv(0, "zero.example"))
              .bytes());
    passes(5);
    EXPECT_TRUE(answers_.empty());
    EXPECT_EQ(ddm_discovery_state(discovery_), 1);
    // Moving past the 5 s unicast time-out and then the 10 s pause brings on the repeated query
    // that receiveQuery waits for.
    clock_.advanceMs(5100);
    passes(2);
    clock_.advanceMs(10100);
    asked = receiveQuery(2000);
    ASSERT_FALSE(asked.empty()) << "the unicast lookup was not made again";
    // Two usable records in one reply: the first one counts.
    deleteOnAnswer_ = true;
    reply(DnsReplyBuilder(0, 0)
              .question(asked, 33)
              .record("", 33, DnsReplyBuilder::Srv(8443, "first.example"))
              .record("", 33, DnsReplyBuilder::Srv(9443, "second.example"))
              .bytes());
    ASSERT_TRUE(passUntil([&] { return !answers_.empty(); }));
    passes(3);
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0].host, "first.example");
    EXPECT_EQ(answers_[0].port, 8443);
    // Unicast answers carry no address, only the SRV target and port.
    EXPECT_EQ(answers_[0].address, 0u) << "a unicast answer's host is resolved when connecting";
    EXPECT_EQ(discovery_, nullptr);
}

// An error reply starts the multicast query before the 5 s time-out, while the unicast state stays
// 1. Stop sets both states to 3. A usable SRV reply sent after that produces no answer.
TEST_F(DdmDiscoveryTest, ErrorReplyStartsTheMulticastQueryAndStopEndsEverything) {
    REQUIRE_DNSSD_HARNESS();
    makeDiscovery(kLocalServer);
    ASSERT_EQ(ddm_client_url_discovery_start(discovery_), SdkError::SUCCESS);
    const std::string asked = receiveQuery(2000);
    reply(DnsReplyBuilder(0, 3).question(asked, 33).bytes());
    ASSERT_TRUE(passUntil([&] { return ddm_discovery_mdns_state(discovery_) == 1; }));
    EXPECT_EQ(ddm_discovery_state(discovery_), 1) << "the 5 s time-out still runs";
    ASSERT_EQ(ddm_client_url_discovery_stop(discovery_), SdkError::SUCCESS);
    EXPECT_EQ(ddm_discovery_state(discovery_), 3);
    EXPECT_EQ(ddm_discovery_mdns_state(discovery_), 3);
    reply(DnsReplyBuilder(0, 0)
              .question(asked, 33)
              .record("", 33, DnsReplyBuilder::Srv(8443, "late.example"))
              .bytes());
    passes(5);
    EXPECT_TRUE(answers_.empty()) << "an answer after stop was handed over";
}

// The harness's dnsmasq is found through environment variables for its address, port and domain.
// Its SRV answer names ddm.<domain> on port 8443. After handing it over, both states read 3, just
// as they do after stop.
TEST_F(DdmDiscoveryTest, UnicastAnswerFromDnsmasq) {
    REQUIRE_DNSSD_HARNESS();
    makeDiscovery(std::string("nameserver ") + std::getenv("REFLASHER_HARNESS_DNS") + "\nsearch " +
                      std::getenv("REFLASHER_HARNESS_DOMAIN") + "\n",
                  static_cast<std::uint16_t>(std::atoi(std::getenv("REFLASHER_HARNESS_DNS_PORT"))));
    ASSERT_EQ(ddm_client_url_discovery_start(discovery_), SdkError::SUCCESS);
    ASSERT_TRUE(passUntil([&] { return !answers_.empty(); }));
    EXPECT_EQ(answers_[0].host, std::string("ddm.") + std::getenv("REFLASHER_HARNESS_DOMAIN"));
    EXPECT_EQ(answers_[0].port, 8443);
    EXPECT_EQ(ddm_discovery_state(discovery_), 3);
    EXPECT_EQ(ddm_discovery_mdns_state(discovery_), 3) << "nothing left running";
}

// reflasher-sim playing a Domain Manager that announces itself, until destroyed.
class SimDdm {
  public:
    // Spawns REFLASHER_SIM with its stdout on a pipe and reads for up to 5 s until " TLS link on
    // port" appears. It then takes the Domain Manager port from the digits after the marker. It
    // returns false when the marker is missing or the port is not positive. pid_ stays -1 when
    // spawning failed, so the destructor skips the kill.
    bool start() {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<std::string> args = {
            REFLASHER_SIM, "--conmon-port", "0",     "--manager-port",
            "0",           "--quiet",       "--ddm", "--ddm-advertise"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout becomes the pipe's write end. The parent closes its own copy so that
        // read returns 0 once the child's output ends.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const bool spawned =
            posix_spawn(&pid_, REFLASHER_SIM, &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (!spawned) pid_ = -1;
        // Its ports are printed once it serves; then it announces itself.
        std::string text;
        const std::string marker = "Domain Manager on https://127.0.0.1:";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (spawned && text.find(" TLS link on port") == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            pollfd fd{out[0], POLLIN, 0};
            // poll waits 100 ms at a time, so the 5 s deadline is checked even while the simulator
            // prints nothing.
            if (poll(&fd, 1, 100) != 1) continue;
            char buffer[256];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        close(out[0]);
        const std::size_t at = text.find(marker);
        if (at == std::string::npos) return false;
        // atoi stops at the first non-digit, so any text after the port number is ignored.
        port_ = std::atoi(text.c_str() + at + marker.size());
        return port_ > 0;
    }
    // SIGTERM followed by waitpid ends the simulator and its announcement with the test and reaps
    // the child.
    ~SimDdm() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST_F(DdmDiscoveryTest, MulticastAnswerFromTheSimulatedDomainManagersAnnouncement) {
    REQUIRE_DNSSD_HARNESS();
    SimDdm sim;
    ASSERT_TRUE(sim.start());
    // No DNS server on the interface: the multicast query goes at once.
    makeDiscovery("search harness.test\n");
    ASSERT_EQ(ddm_client_url_discovery_start(discovery_), SdkError::SUCCESS);
    EXPECT_EQ(ddm_discovery_mdns_state(discovery_), 1);
    ASSERT_TRUE(passUntil([&] { return !answers_.empty(); }));
    // The daemon names the target "reflasher-harness.local."; it is handed over without the dot,
    // with the address the daemon gave for it (the harness's only interface is loopback).
    EXPECT_EQ(answers_[0].host, "reflasher-harness.local");
    EXPECT_EQ(answers_[0].port, sim.port());
    EXPECT_EQ(answers_[0].address, 0x7F000001u);
}

// An announcement with port 0 brings the multicast state to 2 but hands nothing over, and the
// unicast state stays 2. Only a second announcer publishing port 8443 produces the first answer.
TEST_F(DdmDiscoveryTest, MulticastAnswerWithPortZeroIsPassedOverUntilAUsableOneComes) {
    REQUIRE_DNSSD_HARNESS();
    auto advert = std::make_unique<DdmAdvert>();
    std::string error;
    ASSERT_TRUE(advert->start(error)) << error;
    DdmAdvertEntry entry;
    entry.port = 0;
    ASSERT_TRUE(advert->publish(entry, error)) << error;
    makeDiscovery("");
    ASSERT_EQ(ddm_client_url_discovery_start(discovery_), SdkError::SUCCESS);
    ASSERT_TRUE(passUntil([&] { return ddm_discovery_mdns_state(discovery_) == 2; }));
    passes(3);
    EXPECT_TRUE(answers_.empty());
    EXPECT_EQ(ddm_discovery_state(discovery_), 2) << "still looking";
    // Resetting before starting the second announcer withdraws the port-0 record first.
    advert.reset();  // the goodbye for the port-0 record
    auto usable = std::make_unique<DdmAdvert>();
    ASSERT_TRUE(usable->start(error)) << error;
    entry.port = 8443;
    ASSERT_TRUE(usable->publish(entry, error)) << error;
    ASSERT_TRUE(passUntil([&] { return !answers_.empty(); }));
    EXPECT_EQ(answers_[0].host, "reflasher-harness.local");
    EXPECT_EQ(answers_[0].port, 8443);
}

}  // namespace
