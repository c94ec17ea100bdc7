// The look at the local ConMon service, against the simulated service, a port nobody listens
// on, and a peer that answers with something that is not a local message.
#include "dante/conmon/service_probe.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>
#include <vector>

#include "dante/conmon/local_message.h"
#include "platform/udp_socket.h"
#include "sim/conmon/conmon_service.h"

namespace {

// A loopback port that nothing listens on: bound once for its number, then closed again.
std::uint16_t FreePort() {
    int fd = -1;
    std::uint16_t port = 0;
    EXPECT_EQ(UdpOpenBound(kLoopbackAddress, 0, &fd), 0);
    EXPECT_EQ(UdpLocalPort(fd, &port), 0);
    SocketClose(fd);
    return port;
}

// Answers the first datagram it gets with `reply` (or nothing when it is empty).
class OneShotPeer {
  public:
    explicit OneShotPeer(std::vector<std::uint8_t> reply) : reply_(std::move(reply)) {
        EXPECT_EQ(UdpOpenBound(kLoopbackAddress, 0, &fd_), 0);
        EXPECT_EQ(UdpLocalPort(fd_, &port_), 0);
        thread_ = std::thread([this] {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 5000) != 1) return;
            std::uint8_t buffer[64];
            std::size_t got = 0;
            std::uint32_t address = 0;
            std::uint16_t port = 0;
            if (UdpRecvFrom(fd_, buffer, sizeof buffer, &got, &address, &port) == 0 &&
                !reply_.empty())
                UdpSendTo(fd_, reply_.data(), reply_.size(), address, port);
        });
    }
    ~OneShotPeer() {
        thread_.join();
        SocketClose(fd_);
    }
    std::uint16_t port() const { return port_; }

  private:
    std::vector<std::uint8_t> reply_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

std::vector<std::uint8_t> Header(std::uint16_t version, std::uint16_t length, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    PutLocalHeader(bytes.data(), version, length, 1, kOpNull, kLocalResponse);
    return bytes;
}

TEST(LocalServiceProbe, TellsAnAnsweringServiceFromARefusingAndASilentPort) {
    ConMonServiceOptions options;
    options.port = 0;
    ConMonService service(options);
    ASSERT_TRUE(service.start());
    EXPECT_EQ(ProbeLocalConMonService(service.port()), LocalServiceAnswer::Answers);

    // A service that takes the datagram and says nothing is waited for, but not forever.
    ConMonServiceFaults silent;
    silent.silent = true;
    service.setFaults(silent);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ProbeLocalConMonService(service.port(), 200), LocalServiceAnswer::Silent);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    EXPECT_EQ(ProbeLocalConMonService(FreePort()), LocalServiceAnswer::Refused);
}

TEST(LocalServiceProbe, OnlyAValidLocalMessageCountsAsAnAnswer) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> reply;
        LocalServiceAnswer answer;
    };
    const Case cases[] = {
        {"NullResponse", Header(0x1503, 10, 10), LocalServiceAnswer::Answers},
        {"OldestVersion", Header(0x1000, 10, 10), LocalServiceAnswer::Answers},
        {"LengthDisagrees", Header(0x1503, 9, 10), LocalServiceAnswer::Silent},
        {"UnknownVersion", Header(0x2000, 10, 10), LocalServiceAnswer::Silent},
        {"ShortDatagram", {0x03, 0x15, 0x06}, LocalServiceAnswer::Silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneShotPeer peer(c.reply);
        EXPECT_EQ(ProbeLocalConMonService(peer.port(), 300), c.answer);
    }
}

TEST(LocalServiceProbe, SaysWhatIsWrongAndNothingWhenAllIsWell) {
    EXPECT_EQ(LocalServiceProblem(LocalServiceAnswer::Answers, 8900), "");
    for (LocalServiceAnswer answer : {LocalServiceAnswer::Refused, LocalServiceAnswer::Silent,
                                      LocalServiceAnswer::Unreachable}) {
        const std::string text = LocalServiceProblem(answer, 8900);
        EXPECT_NE(text.find("local Dante ConMon service"), std::string::npos) << text;
        EXPECT_NE(text.find("127.0.0.1 port 8900"), std::string::npos) << text;
    }
}

}  // namespace
