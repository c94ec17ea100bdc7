/*
 * Checks the SDK's loopback UDP client socket against a plain UDP socket that plays the service.
 * The fixture binds the service to a system-chosen loopback port and opens the client toward it.
 * clientReadable runs one event-loop pass, so a test receives only once data or an error is
 * pending. The tests cover an empty receive, a round trip, a closed service port and a datagram
 * larger than the buffer.
 */
#include "dante/runtime/sdk_socket.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ignore_result.h"
#include "dante/runtime/event_loop.h"
#include "platform/udp_socket.h"

namespace {

// A client socket to a loopback "service" that the test plays.
class SdkSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, which UdpLocalPort reads back for the client to
        // target.
        ASSERT_EQ(UdpOpenBound(kLoopbackAddress, 0, &service), 0);
        ASSERT_EQ(UdpLocalPort(service, &servicePort), 0);
        ASSERT_EQ(sdk_udp_open_loopback(servicePort, &client), SdkError::SUCCESS);
    }
    void TearDown() override {
        sdk_socket_close(client);
        SocketClose(service);
    }
    // Waits (one pass, at most 100 ms) until the client socket is readable.
    bool clientReadable() {
        EventLoop* loop = nullptr;
        if (event_loop_new(&loop) != SdkError::SUCCESS) return false;
        SocketSets sets;
        // The pass's result is ignored; only whether the client landed in the read set decides the
        // answer.
        IgnoreResult(processOnce(loop, client, &sets),
                     "a failed pass reports itself; the loop's own bound ends the wait");
        event_loop_delete(loop);
        return sets.read.contains(client);
    }

    int service = -1, client = -1;
    std::uint16_t servicePort = 0;
};

TEST_F(SdkSocketTest, ExchangesDatagramsAndReportsNothingWaitingAsTimedOut) {
    char buf[16];
    // got starts at 99 so the check below proves that a TIMEDOUT receive writes 0 instead of
    // leaving it alone.
    std::size_t got = 99;
    EXPECT_EQ(sdk_udp_recv(client, buf, sizeof buf, &got), SdkError::TIMEDOUT);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(sdk_udp_send(client, "ping", 4), SdkError::SUCCESS);
    std::uint32_t from = 0;
    std::uint16_t fromPort = 0;
    char in[16];
    ASSERT_EQ(UdpRecvFrom(service, in, sizeof in, &got, &from, &fromPort), 0);
    EXPECT_EQ(std::string(in, got), "ping");
    std::uint16_t clientPort = 0;
    ASSERT_EQ(sdk_udp_local_port(client, &clientPort), SdkError::SUCCESS);
    // The datagram comes from the client's own local port on the loopback address, and the reply
    // goes back there.
    EXPECT_EQ(fromPort, clientPort);
    EXPECT_EQ(from, kLoopbackAddress);
    ASSERT_EQ(UdpSendTo(service, "pong", 4, from, fromPort), 0);
    ASSERT_TRUE(clientReadable());
    EXPECT_EQ(sdk_udp_recv(client, buf, sizeof buf, &got), SdkError::SUCCESS);
    EXPECT_EQ(std::string(buf, got), "pong");
}

TEST_F(SdkSocketTest, AClosedServicePortIsAConnectionReset) {
    // service is reset to -1 so TearDown does not close the same descriptor number a second time.
    SocketClose(service);
    service = -1;
    ASSERT_EQ(sdk_udp_send(client, "ping", 4), SdkError::SUCCESS);
    ASSERT_TRUE(clientReadable());  // the ICMP error makes the socket readable
    char buf[16];
    std::size_t got = 0;
    // The send succeeds; the refusal shows up only on the next receive, as CONNRESET.
    EXPECT_EQ(sdk_udp_recv(client, buf, sizeof buf, &got), SdkError::CONNRESET);
}

TEST_F(SdkSocketTest, ADatagramLongerThanTheBufferIsMsgSizeWithItsFirstBytes) {
    std::uint16_t clientPort = 0;
    ASSERT_EQ(sdk_udp_local_port(client, &clientPort), SdkError::SUCCESS);
    ASSERT_EQ(UdpSendTo(service, "0123456789", 10, kLoopbackAddress, clientPort), 0);
    ASSERT_TRUE(clientReadable());
    char buf[4];
    std::size_t got = 0;
    // Only the first 4 of the 10 bytes are copied and got reports 4, while MSGSIZE marks the
    // truncation.
    EXPECT_EQ(sdk_udp_recv(client, buf, sizeof buf, &got), SdkError::MSGSIZE);
    EXPECT_EQ(std::string(buf, got), "0123");
    EXPECT_EQ(sdk_udp_recv(client, buf, sizeof buf, &got), SdkError::TIMEDOUT);  // the rest is gone
}

}  // namespace
