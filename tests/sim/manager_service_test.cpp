/*
 * Tests the manager service from three sides: its option parser, its answers to hand-built
 * datagrams on a loopback UDP socket, and the reflasher-cli program run as a child process against
 * it. Each service is started on port 0 and the test then asks it which port it got, so runs never
 * share a fixed port. The raw client and the CLI see only what crosses the socket. The service's
 * state() and stats() are read afterwards to check what each exchange changed inside it.
 */
#include "sim/manager/manager_service.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dante/manager/manager_bodies.h"
#include "platform/udp_socket.h"

namespace {

// One parser run: the words given, whether they are accepted, and the words the parser must leave
// in the vector for other parsers when it succeeds.
struct ParseCase {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> left;
};

class ManagerServiceArgs : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ManagerServiceArgs, AreTakenOrRefused) {
    std::vector<std::string> args = GetParam().args;
    ManagerServiceOptions options;
    std::string error;
    EXPECT_EQ(ParseManagerServiceOptions(args, &options, &error), GetParam().ok) << error;
    if (GetParam().ok) {
        EXPECT_EQ(args, GetParam().left);
    } else {
        EXPECT_FALSE(error.empty());
    }
}

// In the first case only the --conmon-port pair is left, in order, because the manager's own
// options are removed from the vector. The MAC cases fail with five groups and with a three-digit
// group. 70000 does not fit a 16-bit port, and --manager-current with no word after it is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerServiceArgs,
    ::testing::Values(
        ParseCase{{"--conmon-port", "9", "--manager-port", "9850", "--manager-changing"},
                  true,
                  {"--conmon-port", "9"}},
        ParseCase{
            {"--manager-interface", "en0=00:11:22:33:44:55", "--manager-refuse", "*"}, true, {}},
        ParseCase{{"--manager-interface", "en0=00:11:22:33:44"}, false, {}},
        ParseCase{{"--manager-interface", "en0=00:11:22:33:44:555"}, false, {}},
        ParseCase{{"--manager-port", "70000"}, false, {}},
        ParseCase{{"--manager-current"}, false, {}}));

TEST(ManagerServiceArgs, InterfacesReplaceTheDefaults) {
    std::vector<std::string> args = {"--manager-interface", "a=00:00:00:00:00:01",
                                     "--manager-interface", "b=de:ad:be:ef:00:02",
                                     "--manager-current",   "b"};
    ManagerServiceOptions options;
    std::string error;
    ASSERT_TRUE(ParseManagerServiceOptions(args, &options, &error));
    // Two entries, not two plus the built-in ones: giving any --manager-interface drops the
    // default list.
    ASSERT_EQ(options.interfaces.size(), 2u);
    EXPECT_EQ(options.interfaces[1].name, "b");
    // Each colon-separated hex group becomes one byte, in the order written.
    EXPECT_EQ(options.interfaces[1].mac, (MacAddress{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x02}));
    EXPECT_EQ(options.current, "b");
}

// A raw client on its own socket, to see the service's answers byte for byte.
class RawClient {
  public:
    // Connected to the loopback port, so send needs no address and only that port's datagrams are
    // received.
    explicit RawClient(std::uint16_t port) {
        EXPECT_EQ(UdpOpenConnected(kLoopbackAddress, port, &fd_), 0);
    }
    ~RawClient() { SocketClose(fd_); }

    // The callback writes into the datagram's body first. seal then fills in the header with the
    // body's final length, so sealing has to come after the body is complete.
    void send(std::uint16_t opcode, std::uint16_t sequence,
              const std::function<SdkError(BodyWriter&)>& body = nullptr) {
        ManagerDatagram m;
        BodyWriter w = m.body();
        if (body) {
            ASSERT_EQ(body(w), SdkError::SUCCESS);
        }
        ManagerHeader h;
        h.opcode = opcode;
        h.sequence = sequence;
        m.seal(h, w.size());
        ASSERT_EQ(UdpSend(fd_, m.bytes.data(), m.size), 0);
    }
    // The next answer to `sequence` (events are passed over), within two seconds.
    ManagerHeader answer(std::uint16_t sequence) {
        std::uint8_t buf[kManagerMessageMax];
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < limit) {
            pollfd p{fd_, POLLIN, 0};
            // Short 100 ms polls let the loop recheck the two-second limit while nothing arrives.
            if (poll(&p, 1, 100) <= 0) continue;
            std::size_t got = 0;
            ManagerHeader h;
            // Failed reads, undecodable datagrams, events and answers to other sequence numbers
            // are all dropped, and the wait goes on.
            if (UdpRecv(fd_, buf, sizeof buf, &got) == 0 && DecodeManagerHeader(buf, got, &h) &&
                h.status != kStatusEvent && h.sequence == sequence)
                return h;
        }
        // On time-out the test is marked failed but carries on with a default-constructed header.
        ADD_FAILURE() << "no answer to " << sequence;
        return {};
    }

  private:
    int fd_ = -1;
};

TEST(ManagerService, AnswersByTheRulesOfTheProtocol) {
    ManagerServiceOptions options;
    // Port 0 lets the system choose a free port, which service.port() then reports.
    options.port = 0;
    ManagerService service(options);
    ASSERT_TRUE(service.start());
    RawClient client(service.port());
    client.send(kManagerOpKeepalive, 1);
    // Before a connect, even a keepalive is refused.
    EXPECT_EQ(client.answer(1).status, kStatusNotConnected) << "keepalive before connect";
    client.send(kManagerOpSetConfig, 2,
                [](BodyWriter& w) { return WriteConfigRequest(w, ConfigRequest{}); });
    EXPECT_EQ(client.answer(2).status, kStatusNotConnected);
    client.send(kManagerOpConnect, 3,
                [](BodyWriter& w) { return WriteConnectRequest(w, "raw", 1); });
    EXPECT_EQ(client.answer(3).status, kStatusResponse);
    // An opcode the service does not know is answered with its own status rather than ignored.
    client.send(0x0777, 4);
    EXPECT_EQ(client.answer(4).status, kStatusUnrecognisedOpcode);
    client.send(kManagerOpSetConfig, 5, [](BodyWriter& w) {
        ConfigRequest c;
        c.flags = kConfigHasInterfaces;
        AddInterface(c.interfaces, MakeInterface(u"nope0", {}));
        return WriteConfigRequest(w, c);
    });
    // The request names an interface the service does not list. It is refused, and the current
    // interface stays eth0, as the next line checks.
    EXPECT_EQ(client.answer(5).status, kStatusInvalidData) << "an interface it does not offer";
    EXPECT_EQ(InterfaceName(service.state().current.interfaces[0]), u"eth0");
    // Only the connect made a client, even though requests came in before it.
    EXPECT_EQ(service.stats().clients, 1u);
}

// --- reflasher-cli against the service ---

struct CliRun {
    int code = -1;
    std::string out;
};

CliRun RunCli(const std::string& args) {
    CliRun run;
    // Standard error is discarded, so out holds only standard output for exact comparison.
    const std::string command = std::string(REFLASHER_CLI) + " " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) run.out += buf;
    const int status = pclose(pipe);
    // A failed popen and a command ended by a signal both leave code at -1.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class NetworkCommands : public ::testing::Test {
  protected:
    void start(ManagerServiceOptions options) {
        // The port is forced to 0 whatever the caller set, and port_ carries the chosen one into
        // every CLI run.
        options.port = 0;
        service_ = std::make_unique<ManagerService>(options);
        ASSERT_TRUE(service_->start());
        port_ = " --manager-port " + std::to_string(service_->port());
    }
    std::unique_ptr<ManagerService> service_;
    std::string port_;
};

TEST_F(NetworkCommands, NetworksListsAndMarksTheCurrentOne) {
    start({});
    const CliRun run = RunCli("networks" + port_);
    EXPECT_EQ(run.code, 0);
    // The line starting with "* " is the current interface, and "None" has no address.
    EXPECT_EQ(run.out, "* eth0  00:1d:c1:00:00:01\n  None\n  wlan0  00:1d:c1:00:00:02\n");
    // Exactly one disconnect within two seconds shows that the CLI disconnected rather than just
    // stopping.
    EXPECT_TRUE(
        service_->waitFor([](const ManagerServiceStats& s) { return s.disconnects == 1; }, 2000))
        << "the command leaves the manager cleanly";
}

TEST_F(NetworkCommands, SelectNetworkReportsWhatTheManagerTook) {
    ManagerServiceOptions options;
    options.refuse = {"None"};
    start(options);
    CliRun run = RunCli("select-network wlan0" + port_);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "network: wlan0\n");
    EXPECT_EQ(InterfaceName(service_->state().current.interfaces[0]), u"wlan0");

    // The service refuses None because of options.refuse: the CLI exits 1 and the manager keeps
    // wlan0.
    run = RunCli("select-network None" + port_);
    EXPECT_EQ(run.code, 1) << "refused: the manager kept wlan0";
    run = RunCli("select-network WLAN0" + port_);
    EXPECT_EQ(run.code, 2) << "not a network it offers";
    // Three runs, but only two set-config requests reached the service.
    EXPECT_EQ(service_->stats().setConfigs, 2u);
}

TEST_F(NetworkCommands, SelectNetworkShowsAPendingChange) {
    ManagerServiceOptions options;
    // changing makes the service report a pending change, which the CLI prints as "(changing)".
    options.changing = true;
    start(options);
    const CliRun run = RunCli("select-network None" + port_);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "network: None (changing)\n");
    EXPECT_EQ(service_->state().status, kSystemStatusChanging);
}

TEST_F(NetworkCommands, WithoutManagerServiceFailsInBoundedTime) {
    start({});
    const std::string port = port_;
    // The port is copied before stop, so the CLI is aimed at a port where nothing answers. It must
    // give up with exit 1 in under ten seconds.
    service_->stop();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCli("networks" + port).code, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

}  // namespace
