// The automatic connection of a ConMon client to the simulated local service over loopback:
// states, timers on a fake wall clock, keepalives, silence, reconnection and version fallback.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "conmon_test_support.h"

namespace {

using Connection = ConMonHarness;

// A loopback port nobody listens on (bound once, then released).
std::uint16_t FreePort() {
    // Binding to port 0 lets the kernel pick a loopback UDP port, and getsockname reads it back.
    // Closing the socket leaves nothing listening there, so a Connect sent to it is refused.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

TEST_F(Connection, ConnectsAndTakesItsIdentityFromTheService) {
    // The name, domain and process id checked below are those the simulated service reports to the
    // client.
    Connect();
    EXPECT_STREQ(conmon_client_get_dante_device_name(client), "reflasher-host");
    EXPECT_STREQ(conmon_client_get_dns_domain_name(client), "local.");
    EXPECT_EQ(conmon_client_get_identity(client).processId, 0x0101);
    EXPECT_EQ(conmon_client_is_remote_ready(client), 1);
    EXPECT_EQ(notifiedStates, (std::vector<int>{CONNECTED}));  // CONNECTING is not notified
    ASSERT_EQ(eventFlags.size(), 1u);
    // A single event, raised on reaching CONNECTED, carries all three flags.
    EXPECT_EQ(eventFlags[0],
              kEventLocalConnectionChanged | kEventLocalReadyChanged | kEventRemoteReadyChanged);
    EXPECT_TRUE(
        Logged("conmon_client_local_to_state_inner(conmon_client_local_auto_connect): "
               "NO_CONNECTION->CONNECTING (Connecting)"));
    EXPECT_TRUE(Logged("NO_CONNECTION->CONNECTING"));
    EXPECT_TRUE(Logged("CONNECTING->CONNECTED (auto-connection completed)"));
    // The first Connect is 44 bytes, with the client's name as a NUL-terminated string from byte
    // 10.
    Bytes connect = ReceivedWith(kOpConnect).at(0);
    EXPECT_EQ(connect.size(), 44u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&connect[10])), "vendor_controller");
    EXPECT_EQ(conmon_client_local_auto_connect(client),
              SdkError::SUCCESS);  // already automatic: nothing new
    // Calling auto_connect again while already automatic sends no second Connect.
    EXPECT_EQ(Received(kOpConnect), 1u);
}

TEST_F(Connection, KeepaliveGoesOutOnlyAfterThreeSecondsWithoutARequest) {
    Connect();
    // The request made at 2 s moves the keepalive: it goes out 3 s after the last request, not 3 s
    // after connecting.
    AdvanceMs(2000);
    ASSERT_EQ(conmon_client_register_monitoring_messages(
                  client, OnComplete, nullptr, kChannelStatus, 1,
                  [](ConMonClient*, std::uint16_t, std::uint16_t, const ConMonMessageView*,
                     const std::uint8_t*) {}),
              SdkError::SUCCESS);
    AdvanceMs(2500);  // 4.5 s after connecting, 2.5 s after the request
    EXPECT_EQ(Received(kOpNull), 0u);
    AdvanceMs(750);
    // The first keepalive goes out at 5 s. Over the next 30 s one more goes out every 3 s, at 8 s
    // through 35 s, which makes 10, or 11 in all.
    EXPECT_EQ(Received(kOpNull), 1u);
    AdvanceMs(30000);  // answered keepalives keep the connection: 10 more, no time-out
    EXPECT_EQ(Received(kOpNull), 11u);
    EXPECT_EQ(conmon_client_state(client), CONNECTED);
    EXPECT_EQ(Received(kOpDisconnect), 0u);
}

TEST_F(Connection, TenSecondsOfSilenceDisconnectAndReconnectFiveSecondsLater) {
    Connect();
    ASSERT_EQ(conmon_client_subscribe(client, OnComplete, nullptr, kChannelStatus, "TKM1-A"),
              SdkError::SUCCESS);
    auto handler = [](ConMonClient*, std::uint16_t, std::uint16_t, const ConMonMessageView*,
                      const std::uint8_t*) {};
    ASSERT_EQ(conmon_client_register_monitoring_messages(client, nullptr, nullptr, kChannelStatus,
                                                         1, handler),
              SdkError::SUCCESS);
    ASSERT_EQ(conmon_client_register_monitoring_messages(client, nullptr, nullptr, kChannelControl,
                                                         1, handler),
              SdkError::SUCCESS);
    // Settle lets the subscribe and register exchanges finish before the service goes quiet, so
    // the 10 s are counted from there.
    Settle();
    ConMonServiceFaults faults;
    faults.silent = true;
    service->setFaults(faults);
    // Still connected at 9.75 s of silence, dropped at exactly 10 s, with one Disconnect sent.
    AdvanceMs(9750);
    EXPECT_EQ(conmon_client_state(client), CONNECTED);
    AdvanceMs(250);
    EXPECT_EQ(conmon_client_state(client), RECONNECT_PENDING);
    EXPECT_EQ(Received(kOpDisconnect), 1u);
    EXPECT_FALSE(conmon_client_subscriptions(client)[0].inUse);  // connection data cleared
    // The handler for index 1 of each type sits at type * 2 + 1. The status one is cleared and the
    // control one survives.
    EXPECT_EQ(client->handlers[kChannelStatus * 2 + 1], nullptr);
    EXPECT_NE(client->handlers[kChannelControl * 2 + 1], nullptr);  // the one handler kept
    EXPECT_STREQ(conmon_client_get_dante_device_name(client), "");
    EXPECT_EQ(notifiedStates.back(), RECONNECT_PENDING);
    // The reconnect fires 5 s after the drop, not at 4.75 s.
    AdvanceMs(4750);
    EXPECT_EQ(Received(kOpConnect), 1u);
    AdvanceMs(250);
    EXPECT_EQ(Received(kOpConnect), 2u);
    EXPECT_EQ(conmon_client_state(client), CONNECTING);
    // The faults are lifted only after that Connect went into silence, so this attempt still runs
    // to its time-out.
    service->setFaults({});
    AdvanceMs(2000);  // the Connect went unanswered: a 2 s connecting time-out, then 5 s more
    EXPECT_EQ(conmon_client_state(client), RECONNECT_PENDING);
    AdvanceMs(5000);
    EXPECT_EQ(conmon_client_state(client), CONNECTED);
    EXPECT_EQ(Received(kOpConnect), 3u);
}

TEST_F(Connection, AbsentServiceIsARefusalThatLeadsToReconnection) {
    // Nothing listens on this port, so the attempt ends on the refusal instead of waiting out the
    // 2 s time-out.
    std::uint16_t port = FreePort();
    Connect(port, false);
    EXPECT_EQ(conmon_client_state(client), CONNECTING);
    ASSERT_TRUE(PumpUntil([&] { return conmon_client_state(client) == RECONNECT_PENDING; }));
    EXPECT_TRUE(Logged("Got a CONNREFUSED while waiting for a connect response, aborting connect"));
    EXPECT_TRUE(Logged("CONNECTING->RECONNECT_PENDING (auto-connection disconnected)"));
    // While waiting to reconnect, a subscribe is refused locally with INVALIDPARAMETER.
    EXPECT_EQ(conmon_client_subscribe(client, OnComplete, nullptr, kChannelStatus, "TKM1-A"),
              SdkError::INVALIDPARAMETER);
    // The service starts on that same port, and 5 s later the next attempt succeeds.
    StartService(ConMonServiceOptions{}, port);
    clock.advanceMs(5000);
    ASSERT_TRUE(PumpUntil([&] { return conmon_client_state(client) == CONNECTED; }));
}

TEST_F(Connection, RequestsGoOutWhileConnecting) {
    ConMonServiceFaults faults;
    faults.silent = true;
    service->setFaults(faults);
    // With the service silent the client stays CONNECTING, yet a subscribe made now is sent at
    // once.
    Connect(0, false);
    Settle();
    ASSERT_EQ(conmon_client_state(client), CONNECTING);
    EXPECT_EQ(conmon_client_subscribe(client, OnComplete, nullptr, kChannelStatus, "TKM1-A"),
              SdkError::SUCCESS);
    Settle();
    EXPECT_EQ(Received(kOpSubscribe), 1u);
    AdvanceMs(2000);  // no Connect response within 2 s: the attempt is given up
    EXPECT_EQ(conmon_client_state(client), RECONNECT_PENDING);
    EXPECT_EQ(Received(kOpDisconnect), 1u);
}

TEST_F(Connection, ServiceRestartIsNoticedAtTheNextKeepalive) {
    Connect();
    // Once the service reports no clients, the client finds out only through its next keepalive, 3
    // s on, which fails against the closed port.
    service->restart(60000);
    ASSERT_TRUE(service->waitFor([](const ConMonServiceStats& s) { return s.clients == 0; }, 2000));
    clock.advanceMs(3000);  // keepalive into the closed port
    ASSERT_TRUE(PumpUntil([&] { return conmon_client_state(client) == RECONNECT_PENDING; }));
    EXPECT_TRUE(Logged("CONNECTED->RECONNECT_PENDING (auto-connection disconnected)"));
}

TEST_F(Connection, OlderServiceGetsExactlyOneConnectInItsVersion) {
    ConMonServiceOptions options;
    // The service speaks only 0x1300, while the client starts at its own 0x1503.
    options.version = 0x1300;
    StartService(options);
    Connect();
    std::vector<Bytes> connects = ReceivedWith(kOpConnect);
    ASSERT_EQ(connects.size(), 2u);
    // The version is the first two bytes, little-endian. The second Connect is 28 bytes: 10 before
    // the 17-letter name, then its NUL.
    EXPECT_EQ(connects[0][0] | connects[0][1] << 8, 0x1503);
    EXPECT_EQ(connects[1][0] | connects[1][1] << 8, 0x1300);
    EXPECT_EQ(connects[1].size(), 10u + 17 + 1);
    EXPECT_EQ(conmon_client_protocol_version(client), 0x1300);
    EXPECT_EQ(notifiedStates, (std::vector<int>{CONNECTED}));  // the fallback changes no state
}

TEST_F(Connection, SecondRefusedConnectEndsInReconnectPendingAndTheNextAttemptStartsAfresh) {
    ConMonServiceOptions options;
    options.version = 0x1300;
    StartService(options);
    ConMonServiceFaults faults;
    faults.rejectConnect = true;
    // Every Connect is rejected, so both the first attempt and the fallback fail.
    service->setFaults(faults);
    Connect(0, false);
    ASSERT_TRUE(PumpUntil([&] { return conmon_client_state(client) == RECONNECT_PENDING; }));
    EXPECT_EQ(Received(kOpConnect), 2u);
    EXPECT_TRUE(Logged("CONNECTING->RECONNECT_PENDING (auto-connection failed)"));
    service->setFaults({});
    // The next attempt, 5 s later, starts over and reaches CONNECTED with one more Connect.
    AdvanceMs(5000);
    EXPECT_FALSE(Logged("Already connected"));
    EXPECT_EQ(conmon_client_state(client), CONNECTED);
    EXPECT_EQ(Received(kOpConnect), 3u);
}

TEST_F(Connection, DisconnectSaysGoodbyeOnceAndEndsTheAutomaticMode) {
    Connect();
    // One call takes the client through RECONNECT_PENDING to NO_CONNECTION and sends one
    // Disconnect. Afterwards requests get NOTCONN.
    EXPECT_EQ(conmon_client_local_disconnect(client), SdkError::SUCCESS);
    EXPECT_EQ(conmon_client_state(client), NO_CONNECTION);
    EXPECT_TRUE(Logged("CONNECTED->RECONNECT_PENDING (auto-connection disconnected)"));
    EXPECT_TRUE(Logged("RECONNECT_PENDING->NO_CONNECTION (disabling auto-connection)"));
    EXPECT_EQ(conmon_client_subscribe(client, OnComplete, nullptr, kChannelStatus, "TKM1-A"),
              SdkError::NOTCONN);
    // A second call succeeds but sends nothing, and 20 s later no reconnect has gone out.
    EXPECT_EQ(conmon_client_local_disconnect(client), SdkError::SUCCESS);
    ASSERT_TRUE(
        service->waitFor([](const ConMonServiceStats& s) { return s.disconnects >= 1; }, 2000));
    AdvanceMs(20000);  // no timer left running
    EXPECT_EQ(service->stats().disconnects, 1u);
    EXPECT_EQ(Received(kOpConnect), 1u);
    EXPECT_EQ(conmon_client_local_auto_connect(client),
              SdkError::SUCCESS);  // and it can start again
    ASSERT_TRUE(PumpUntil([&] { return conmon_client_state(client) == CONNECTED; }));
}

// A valid message re-arms the 10 s silence timer; a malformed one does not.
struct RearmCase {
    const char* name;
    bool malformed;
    // State expected at the 10 s mark of silence: CONNECTED only if the event at 9.5 s restarted
    // the timer.
    LocalConnectionState stateAtTenSeconds;
};

class ConnectionRearm : public ConMonHarness, public ::testing::WithParamInterface<RearmCase> {};

TEST_P(ConnectionRearm, OnlyValidMessagesCountAsSignsOfLife) {
    Connect();
    ConMonServiceFaults faults;
    faults.silent = true;
    service->setFaults(faults);
    // 9.5 s of silence, then the event, then 0.5 s more, which lands exactly on the 10 s mark.
    AdvanceMs(9500);
    Bytes event(kLocalBufferSize);
    event.resize(BuildNameEvent(event.data(), 0x1503, kOpDanteDeviceNameChanged, "reflasher-host"));
    if (GetParam().malformed) {
        event.push_back(0);  // the length field is now one less than the datagram
        EXPECT_EQ(ValidateLocalMessage(event.data(), event.size()), kLocalInvalidSize);
    }
    service->sendToClients(event);
    Settle();
    AdvanceMs(500);
    EXPECT_EQ(conmon_client_state(client), GetParam().stateAtTenSeconds);
    EXPECT_EQ(Logged("process_local_message: Error validating: Invalid size!"),
              GetParam().malformed);
}

INSTANTIATE_TEST_SUITE_P(Messages, ConnectionRearm,
                         ::testing::Values(RearmCase{"Malformed", true, RECONNECT_PENDING},
                                           RearmCase{"Valid", false, CONNECTED}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Connection, SequenceNumbersWrapPastZero) {
    Connect();
    // Two short of the wrap: the sequences go 65534, 65535, then skip 0 for 1.
    client->local.nextSequence = 65534;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(conmon_client_register_monitoring_messages(client, nullptr, nullptr,
                                                             kChannelStatus, 1, nullptr),
                  SdkError::SUCCESS);
    Settle();
    // Registering with a null handler goes out as a Deregister.
    std::vector<Bytes> sent = ReceivedWith(kOpDeregister);
    ASSERT_EQ(sent.size(), 3u);
    std::vector<int> sequences;
    // The sequence is little-endian at bytes 4 and 5.
    for (auto& m : sent) sequences.push_back(m[4] | m[5] << 8);
    EXPECT_EQ(sequences, (std::vector<int>{65534, 65535, 1}));
    // Sent without an entry to a service that honours the flag: no response wanted.
    EXPECT_EQ(sent[0][8] | sent[0][9] << 8, 0xF000);
}

}  // namespace
