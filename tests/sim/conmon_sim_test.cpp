// The simulated local ConMon service, spoken to by raw UDP peers on loopback: who receives a
// unit's answers, the fault controls, and the reflasher-sim program around it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "dante/conmon/local_events.h"
#include "dante/conmon/local_requests.h"
#include "dante/conmon/local_validate.h"
#include "dante/transport/transport_frame.h"
#include "platform/udp_socket.h"
#include "sim/conmon/conmon_service.h"
#include "sim/unit/simulated_unit.h"
#include "tests/support/read_boot_info_body.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Eight bytes, the letters padded with two zero bytes, compared byte for byte with the vendor id
// in the unit's answers.
const std::uint8_t kVornaE[8] = {'V', 'o', 'r', 'n', 'a', 'E', 0, 0};
// Identity of the fixture's one unit; its answers carry this identity as their source.
const DeviceIdentity kUnitA{{0, 0x1D, 0xC1, 0, 0, 0, 0, 0xA1}, 0x0A01};

// A client of the service that speaks raw local messages.
class Peer {
  public:
    // A connected socket makes a datagram refused by a closed port show up as ECONNREFUSED on a
    // later receive, which the restart test depends on.
    explicit Peer(std::uint16_t port) {
        EXPECT_EQ(UdpOpenConnected(kLoopbackAddress, port, &fd_), 0);
    }
    ~Peer() { SocketClose(fd_); }

    void send(const Bytes& m) { ASSERT_EQ(UdpSend(fd_, m.data(), m.size()), 0); }
    template <typename Build>
    void request(Build build) {
        // The request is built in a full-size buffer and then cut to the length the builder
        // returns. A new little-endian sequence number, starting at 1, is then written at offset
        // 4, so each request from one peer has its own sequence.
        Bytes m(kLocalBufferSize);
        m.resize(build(m.data()));
        PutLe16(m.data() + 4, ++sequence_);
        send(m);
    }
    // The next datagram within `ms`, if one comes.
    std::optional<Bytes> next(int ms = 2000) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout or poll error returns nothing and reads no datagram.
        if (poll(&p, 1, ms) != 1) return std::nullopt;
        Bytes m(kLocalBufferSize);
        std::size_t got = 0;
        // Kept so a caller can tell a refused port (ECONNREFUSED) apart from a timeout.
        lastError = UdpRecv(fd_, m.data(), m.size(), &got);
        if (lastError != 0) return std::nullopt;
        m.resize(got);
        return m;
    }
    // The next datagram with this opcode, skipping others.
    std::optional<Bytes> nextWith(std::uint16_t opcode, int ms = 2000) {
        // Each wait gets the full timeout again, and datagrams that don't decode or carry another
        // opcode are thrown away, so the total wait can exceed ms.
        while (auto m = next(ms)) {
            LocalHeader h;
            if (DecodeLocalHeader(m->data(), m->size(), h) && h.opcode == opcode) return m;
        }
        return std::nullopt;
    }
    void connect() {
        // Connect has to come first: a Register sent before it is answered with
        // kLocalInvalidState.
        request([](std::uint8_t* b) { return BuildConnectRequest(b, 0x1503, "peer", true); });
        ASSERT_TRUE(nextWith(kOpConnect));
    }
    void registerAndSubscribe(bool doRegister, const char* name) {
        // With doRegister false the peer is subscribed but not registered, which the routing test
        // uses to show that subscribing alone gets no answers.
        if (doRegister) {
            request([](std::uint8_t* b) {
                return BuildRegisterRequest(b, 0x1503, kOpRegister, 2, 1, 0);
            });
            ASSERT_TRUE(nextWith(kOpRegister));
        }
        request([&](std::uint8_t* b) {
            return BuildSubscribeRequest(b, 0x1503, kOpSubscribe, 2, 0, name);
        });
        ASSERT_TRUE(nextWith(kOpSubscribe));
    }
    // Sends ReadBootInfo to the named unit.
    void sendReadBootInfo(const char* name) {
        // The frame id 7 passed here comes back in the answer's transport frame.
        const std::vector<std::uint8_t> body = ReadBootInfoBody(7);
        request([&](std::uint8_t* b) {
            return BuildSendMessageRequest(b, 0x1503, nullptr, name, 0xFFFF, kVornaE, body.data(),
                                           static_cast<std::uint16_t>(body.size()));
        });
    }

    int lastError = 0;  // errno of the last receive

  private:
    int fd_ = -1;
    std::uint16_t sequence_ = 0;
};

class ConMonSim : public ::testing::Test {
  protected:
    // Port 0 makes the service take a free port, which tests read back through port(); calling
    // Start again replaces the running service.
    void SetUp() override { Start({}); }
    void Start(ConMonServiceOptions options) {
        options.port = 0;
        service = std::make_unique<ConMonService>(options);
        service->addUnit("TKM1-A", kUnitA, std::make_shared<SimulatedUnit>());
        ASSERT_TRUE(service->start());
    }
    std::unique_ptr<ConMonService> service;
};

// Reads bytes 8 and 9 little-endian and keeps the low 12 bits; the same bytes get
// kLocalNoResponseFlags written into them further down.
std::uint16_t Kind(const Bytes& m) {
    return static_cast<std::uint16_t>((m[8] | m[9] << 8) & 0x0FFF);
}

// Three peers: one registered and subscribed to the unit, one only subscribed, and one subscribed
// to another name that sends the request. Only the first should get the unit's answer, and the
// sender only gets its SendMessage response.
TEST_F(ConMonSim, AnswersGoOnlyToClientsRegisteredAndSubscribed) {
    Peer both(service->port()), subscribedOnly(service->port()), other(service->port());
    both.connect();
    subscribedOnly.connect();
    other.connect();
    // A lower-case name still matches the unit named TKM1-A.
    both.registerAndSubscribe(true, "tkm1-a");  // names match without regard to case
    subscribedOnly.registerAndSubscribe(false, "TKM1-A");
    other.registerAndSubscribe(true, "TKM1-B");
    other.sendReadBootInfo("TKM1-A");
    auto accepted = other.nextWith(kOpSendMessage);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(Kind(*accepted), kLocalResponse);

    auto event = both.nextWith(kOpChannelMessage);
    ASSERT_TRUE(event);
    ASSERT_EQ(ValidateLocalMessage(event->data(), event->size()), 0);
    ChannelMessageEvent decoded;
    ASSERT_TRUE(DecodeChannelMessageEvent(event->data(), event->size(), decoded));
    EXPECT_EQ(decoded.channelType, 2);
    EXPECT_EQ(decoded.index, 1);
    ConMonHead head;
    ASSERT_TRUE(DecodeConMonHead(decoded.message, decoded.messageSize, head));
    EXPECT_EQ(head.source, kUnitA);
    EXPECT_EQ(std::memcmp(head.vendorId, kVornaE, 8), 0);
    TransportFrameView frame;
    // The ConMon head is 24 bytes and the transport frame follows it; head.length covers both, so
    // the frame length is head.length - 24.
    ASSERT_TRUE(DecodeTransportFrame(decoded.message + 24, head.length - 24u, &frame));
    EXPECT_EQ(frame.frameId, 7u);  // the id of the control message it answers

    // 200 ms waits show that the other two peers got nothing.
    EXPECT_FALSE(subscribedOnly.nextWith(kOpChannelMessage, 200));
    EXPECT_FALSE(other.nextWith(kOpChannelMessage, 200));
}

TEST_F(ConMonSim, NamedEventsCarryTheUnitsName) {
    ConMonServiceOptions options;
    options.namedEvents = true;
    // Replaces the fixture's service. With namedEvents set, answers come as kOpNamedChannelMessage
    // with the unit's name filled in.
    Start(options);
    Peer peer(service->port());
    peer.connect();
    peer.registerAndSubscribe(true, "TKM1-A");
    peer.sendReadBootInfo("TKM1-A");
    auto event = peer.nextWith(kOpNamedChannelMessage);
    ASSERT_TRUE(event);
    ChannelMessageEvent decoded;
    ASSERT_TRUE(DecodeChannelMessageEvent(event->data(), event->size(), decoded));
    EXPECT_STREQ(decoded.sourceName, "TKM1-A");
}

TEST_F(ConMonSim, DropsAndDelaysUnitAnswersOnDemand) {
    Peer peer(service->port());
    peer.connect();
    peer.registerAndSubscribe(true, "TKM1-A");
    ConMonServiceFaults faults;
    // One answer is dropped: the second request's answer gets through and answersDropped ends at
    // 1. The 150 ms delay then applies to that second answer.
    faults.dropAnswers = 1;
    faults.answerDelayMs = 150;
    service->setFaults(faults);
    peer.sendReadBootInfo("TKM1-A");
    // The request is still acknowledged even though its answer will be dropped.
    EXPECT_TRUE(peer.nextWith(kOpSendMessage));
    // 300 ms is twice the delay, so a missing answer here means it was dropped, not held back.
    EXPECT_FALSE(peer.nextWith(kOpChannelMessage, 300));  // dropped
    EXPECT_EQ(service->stats().answersDropped, 1u);
    auto sent = std::chrono::steady_clock::now();
    peer.sendReadBootInfo("TKM1-A");
    EXPECT_TRUE(peer.nextWith(kOpChannelMessage));
    // The service counts the delay on its whole-millisecond tick, so up to 1 ms of it can
    // already have passed on that tick when the request arrives.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(149));
}

TEST_F(ConMonSim, RefusesWhatItCannotTake) {
    Peer peer(service->port());
    // A Register before Connect gets kLocalInvalidState.
    peer.request(
        [](std::uint8_t* b) { return BuildRegisterRequest(b, 0x1503, kOpRegister, 2, 1, 0); });
    auto notConnected = peer.next();
    ASSERT_TRUE(notConnected);
    EXPECT_EQ(Kind(*notConnected), kLocalInvalidState);
    peer.connect();
    peer.request(
        [](std::uint8_t* b) { return BuildRegisterRequest(b, 0x1503, kOpRegister, 9, 1, 0); });
    auto invalid = peer.next();
    ASSERT_TRUE(invalid);
    EXPECT_EQ(Kind(*invalid), kLocalInvalidData);
    // A request that wants no response gets none.
    Bytes quiet(kLocalBufferSize);
    quiet.resize(BuildRegisterRequest(quiet.data(), 0x1503, kOpRegister, 2, 1, 0));
    // Overwrites bytes 8 and 9 with the no-response flags. The service still acts on it: registers
    // counts 1, and only this Register of the three was accepted.
    PutLe16(quiet.data() + 8, kLocalNoResponseFlags);
    peer.send(quiet);
    EXPECT_FALSE(peer.next(200));
    EXPECT_EQ(service->stats().registers, 1u);
}

struct MalformedCase {
    MalformedKind kind;
    std::uint16_t status;
};

class Malformed : public ConMonSim, public ::testing::WithParamInterface<MalformedCase> {};

// The peer connects first. Then the service sends it one malformed message of the row's kind, and
// ValidateLocalMessage has to return that row's status.
TEST_P(Malformed, EveryKindFailsValidationWithItsStatus) {
    Peer peer(service->port());
    peer.connect();
    service->sendMalformed(GetParam().kind);
    auto m = peer.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(ValidateLocalMessage(m->data(), m->size()), GetParam().status);
}

// Short and LengthMismatch both give kLocalInvalidSize.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Malformed,
    ::testing::Values(MalformedCase{MalformedKind::Short, kLocalInvalidSize},
                      MalformedCase{MalformedKind::BadVersion, kLocalInvalidVersion},
                      MalformedCase{MalformedKind::LengthMismatch, kLocalInvalidSize},
                      MalformedCase{MalformedKind::EventAsRequest, kLocalInvalidStatus},
                      MalformedCase{MalformedKind::CutChannelMessage, kLocalInvalidData}));

// Reads the program's output until `line` shows up (at most 5 s).
bool ReadUntil(int fd, std::string& text, const std::string& line) {
    // Each wait for more output is limited to 5 s. EOF or a read error returns false, and text
    // builds up across calls, so a line read earlier counts at once.
    char buffer[256];
    pollfd p{fd, POLLIN, 0};
    while (text.find(line) == std::string::npos) {
        if (poll(&p, 1, 5000) != 1) return false;
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// The program: starts on a free port with its units, answers a Connect, plays a restart on
// SIGHUP and stops on SIGTERM.
TEST(ReflasherSim, ServesItsUnitsRestartsOnSighupAndStopsCleanlyOnSigterm) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The child sends its stdout into the pipe and execs the program. _exit(127) stops a failed
    // exec from running the rest of the test in the child.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        // Ports 0 let the program pick free ports. The long restart-down keeps its port closed
        // while the loop below probes it.
        execl(REFLASHER_SIM, REFLASHER_SIM, "--conmon-port", "0", "--manager-port", "0", "--unit",
              "TKM1-A:bootloader", "--unit", "TKM1-B:application", "--restart-down", "60000",
              "--quiet", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the write end closed in the parent, read sees EOF once the child exits.
    close(out[1]);
    // Whatever happens below, the program does not outlive the test.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};
    std::string text;
    ASSERT_TRUE(ReadUntil(out[0], text, "unit TKM1-B")) << text;
    std::size_t at = text.find("127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << text;
    auto port = static_cast<std::uint16_t>(std::stoi(text.substr(at + 10)));
    {
        Peer peer(port);
        peer.connect();
        peer.registerAndSubscribe(true, "TKM1-A");
        peer.sendReadBootInfo("TKM1-A");
        EXPECT_TRUE(peer.nextWith(kOpChannelMessage));
        kill(pid, SIGHUP);
        ASSERT_TRUE(ReadUntil(out[0], text, "restarting")) << text;
        // The port is closed for a while: the next request is refused.
        bool refused = false;
        // Each probe sends a Null request and waits 100 ms. A refusal shows up as no reply
        // together with ECONNREFUSED. At most 20 probes are sent, about 2 s.
        for (int attempt = 0; attempt < 20 && !refused; ++attempt) {
            peer.request(
                [](std::uint8_t* b) { return BuildHeaderOnlyRequest(b, 0x1503, kOpNull); });
            refused = !peer.next(100) && peer.lastError == ECONNREFUSED;
        }
        EXPECT_TRUE(refused);
    }
    // SIGTERM must make the program exit normally with status 0.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child has been reaped already, so the reaper must not kill or wait again.
    reaper.pid = 0;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(out[0]);
}

}  // namespace
