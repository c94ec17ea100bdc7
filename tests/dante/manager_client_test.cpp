/*
 * Drives the manager client against the fixture's manager service and checks its connection
 * states, the event flags and results it reports, its log lines, and how its keepalive, silence
 * and request timers act as the fixture advances time. Most tests call connect() first. They then
 * inject faults through service_->setFaults() or raw datagrams through sendToClients(), and call
 * pumpUntil() until the expected state or log line appears. service_->waitFor() and stats() show
 * what reached the service, so both sides of each exchange are checked. A parameterised suite
 * feeds malformed datagrams, and each one must be skipped with a warning and change nothing.
 */
#include <poll.h>
#include <unistd.h>

#include "common/ignore_result.h"
#include "platform/udp_socket.h"
#include "tests/dante/manager_test_support.h"

namespace {

TEST_F(ManagerClientFixture, ConnectReachesConnectedWithVersionOptionsAndState) {
    ASSERT_EQ(cmm_client_connect(client_), SdkError::SUCCESS);
    EXPECT_EQ(cmm_client_get_state(client_), kManagerConnecting)
        << "connecting as soon as the request is out";
    EXPECT_EQ(cmm_client_connect(client_), SdkError::INVALIDSTATE) << "one request at a time";
    // Connection counts as complete once a manager state record exists; the version, options and
    // state checked below all come from the fixture service's replies.
    ASSERT_TRUE(pumpUntil([&] { return cmm_client_get_manager_state(client_) != nullptr; }));

    EXPECT_EQ(cmm_client_get_state(client_), kManagerConnected);
    EXPECT_EQ(client_->version.major, 4);
    EXPECT_EQ(client_->version.build, 7);
    const ManagerOptions* options = cmm_client_get_options(client_);
    ASSERT_NE(options, nullptr);
    ASSERT_EQ(options->count, 2);
    EXPECT_EQ(InterfaceName(options->interfaces[1]), u"wlan0");
    EXPECT_EQ(options->interfaces[1].mac, (MacAddress{0x00, 0x1D, 0xC1, 0x00, 0x00, 0x02}));
    // The manager lists this program by the name and process id it connected with.
    const ManagerState* state = cmm_client_get_manager_state(client_);
    ASSERT_EQ(state->processCount, 1);
    EXPECT_EQ(FixedText(state->processes[0].name), "Reflasher");
    EXPECT_EQ(state->processes[0].processId, static_cast<std::uint32_t>(getpid()));
    // Exactly these four flags across the connect: the request finishing, the state change, and
    // both records arriving.
    EXPECT_EQ(allFlags(), kManagerEventRequestDone | kManagerEventStateChanged |
                              kManagerEventOptions | kManagerEventManagerState);
    EXPECT_TRUE(logged("cmm_client_on_event: state is now 2 (was 1)\n"));
}

TEST_F(ManagerClientFixture, RefusedConnectEndsDisconnectedWithTheStatusError) {
    service_->setFaults({.rejectConnect = true});
    ASSERT_EQ(cmm_client_connect(client_), SdkError::SUCCESS);
    ASSERT_TRUE(pumpUntil([&] { return cmm_client_get_state(client_) == kManagerDisconnected; }));
    ASSERT_FALSE(events_.empty());
    // NOBUFS is the error the codec's status table gives for status 130, Too many clients; the
    // last event carries it with RequestDone.
    EXPECT_EQ(events_.back().result, SdkError::NOBUFS);
    EXPECT_TRUE(events_.back().flags & kManagerEventRequestDone);
    EXPECT_EQ(cmm_client_connect(client_), SdkError::SUCCESS) << "the slot was released";
}

TEST_F(ManagerClientFixture, DisconnectIsImmediateAndTellsTheManager) {
    EXPECT_EQ(cmm_client_disconnect(client_), SdkError::SUCCESS)
        << "nothing to do when disconnected";
    connect();
    ASSERT_EQ(cmm_client_disconnect(client_), SdkError::SUCCESS);
    EXPECT_EQ(cmm_client_get_state(client_), kManagerDisconnected);
    EXPECT_EQ(cmm_client_get_options(client_), nullptr);
    EXPECT_EQ(cmm_client_get_manager_state(client_), nullptr);
    // There is no RequestDone flag because disconnect finishes inside the call without a request,
    // while clearing the options and state records is still reported.
    EXPECT_EQ(allFlags(),
              kManagerEventStateChanged | kManagerEventOptions | kManagerEventManagerState);
    // The service learns of the disconnect asynchronously, so the test waits up to 2000 ms for its
    // count.
    EXPECT_TRUE(
        service_->waitFor([](const ManagerServiceStats& s) { return s.disconnects == 1; }, 2000));
}

TEST_F(ManagerClientFixture, KeepaliveGoesOutTenSecondsAfterTheLastMessage) {
    connect();
    // After 9.5 s nothing has gone out; one more second crosses the 10-second interval measured
    // from the last message.
    advance(9500);
    EXPECT_EQ(service_->stats().keepalives, 0u);
    advance(1000);
    ASSERT_TRUE(
        service_->waitFor([](const ManagerServiceStats& s) { return s.keepalives == 1; }, 2000));
    ASSERT_TRUE(
        pumpUntil([&] { return logged("cmm_client_protocol: Got a keepalive response\n"); }));
    EXPECT_TRUE(
        logged("cmm_client_protocol: keepalive interval has expired, sending keepalive!\n"));
    // Answered keepalives keep the connection well past the silence limit.
    for (std::uint32_t n = 2; n <= 5; ++n) {
        // Each further 10 s sends keepalive n, and its reply must clear keepaliveOutstanding
        // before time moves on; by n = 5 about 50.5 s have passed, well beyond the 31-second
        // silence limit.
        advance(10'000);
        ASSERT_TRUE(service_->waitFor(
            [n](const ManagerServiceStats& s) { return s.keepalives == n; }, 2000));
        ASSERT_TRUE(pumpUntil([&] { return client_->protocol.keepaliveOutstanding == false; }));
    }
    EXPECT_EQ(cmm_client_get_state(client_), kManagerConnected);
}

TEST_F(ManagerClientFixture, SilentServerIsDroppedAfterThirtyOneSeconds) {
    connect();
    service_->setFaults({.silent = true});
    // 30.5 s of silence is still tolerated and 31.5 s is not, which pins the limit between the
    // two.
    advance(30'500);
    EXPECT_EQ(cmm_client_get_state(client_), kManagerConnected);
    advance(1000);
    EXPECT_EQ(cmm_client_get_state(client_), kManagerDisconnected);
    EXPECT_TRUE(logged("cmm_client_protocol: server has disappeared, disconnecting!\n"));
    ASSERT_FALSE(events_.empty());
    // The drop is reported as TIMEDOUT and clears the options record.
    EXPECT_EQ(events_.back().result, SdkError::TIMEDOUT);
    EXPECT_EQ(cmm_client_get_options(client_), nullptr);
}

// A pass that comes long after the timers were due (a suspended machine, a stalled process)
// says nothing about the server: neither timer acts on it.
TEST_F(ManagerClientFixture, ExcessivelyDelayedTimersDoNotDisconnect) {
    connect();
    service_->setFaults({.silent = true});
    // The keepalive due at 10 s runs only at the 40-second mark, 30 s late, which is the figure
    // the log compares against the 10-second interval; so it is skipped, and the silence check is
    // skipped too.
    advance(40'000, 40'000);
    EXPECT_EQ(cmm_client_get_state(client_), kManagerConnected);
    EXPECT_TRUE(logged(
        "cmm_client_protocol: keepalive timer was excessively delayed and therefore unreliable. "
        "Not disconnecting.\n"));
    EXPECT_TRUE(
        logged("cmm_client_protocol: keepalive transmit interval expiry was excessively "
               "delayed:30.000000 > 10.000000. NOT firing.\n"));
    EXPECT_EQ(service_->stats().keepalives, 0u);
    // Back on time, the silence limit holds again (and the client then tries to connect anew).
    advance(32'000);
    EXPECT_TRUE(logged("cmm_client_protocol: server has disappeared, disconnecting!\n"));
    EXPECT_NE(cmm_client_get_state(client_), kManagerConnected);
}

TEST_F(ManagerClientFixture, AsleepSilenceTimerReschedules) {
    connect();
    service_->setFaults({.silent = true});
    // Setting the asleep flag directly makes the silence timer reschedule instead of
    // disconnecting, even after 32 s.
    client_->protocol.asleep = true;
    advance(32'000);
    EXPECT_EQ(cmm_client_get_state(client_), kManagerConnected);
    EXPECT_TRUE(
        logged("cmm_client_protocol: keepalive timer fired wile sleeping, rescheduling. Not "
               "disconnecting.\n"));
}

TEST_F(ManagerClientFixture, ServiceGoneIsAConnectionReset) {
    connect();
    service_->stop();
    advance(10'500);  // the keepalive meets the closed port
    // The closed port surfaces as CONNRESET on the client's receive, and the last event carries
    // that result.
    ASSERT_TRUE(pumpUntil([&] { return cmm_client_get_state(client_) == kManagerDisconnected; }));
    EXPECT_TRUE(logged("cmm_client_protocol: error recving (CONNRESET): disconnecting\n"));
    EXPECT_EQ(events_.back().result, SdkError::CONNRESET);
    EXPECT_EQ(allFlags() & (kManagerEventOptions | kManagerEventManagerState),
              kManagerEventOptions | kManagerEventManagerState)
        << "records cleared";
}

// The refusal can also surface on the next send, which then ends the connection itself: no
// receive would ever report it.
TEST_F(ManagerClientFixture, RefusalSeenBySendIsAConnectionReset) {
    connect();
    service_->stop();
    // Sending straight on the client's socket provokes the refusal; poll with no requested events
    // still returns once the socket holds an error, because POSIX always reports POLLERR.
    ASSERT_EQ(UdpSend(client_->fd, "x", 1), 0);  // draws the port-unreachable
    pollfd p{client_->fd, 0, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    ConfigRequest config;
    config.flags = kConfigHasInterfaces;
    // The set-config send picks up the pending error, so the call itself returns CONNRESET,
    // disconnects and keeps no pending request.
    EXPECT_EQ(cmm_client_set_system_config(client_, &config), SdkError::CONNRESET);
    EXPECT_EQ(cmm_client_get_state(client_), kManagerDisconnected);
    EXPECT_TRUE(logged("cmm_client_protocol: error sending (CONNRESET): disconnecting\n"));
    EXPECT_FALSE(client_->pending.active);
}

// One bad-datagram case: a label used as the parameter's printed name, a captureless function that
// builds the bytes, and the exact warning the client must log.
struct BadDatagram {
    const char* what;
    std::vector<std::uint8_t> (*make)();
    const char* warning;
};

// Builds a complete sealed state-event datagram whose state sets only the given status, and
// returns its m.size bytes.
std::vector<std::uint8_t> ValidStateEvent(std::uint16_t status) {
    ManagerState state;
    state.status = status;
    ManagerDatagram m;
    BodyWriter w = m.body();
    IgnoreResult(WriteState(w, state), "the client reads what arrives, whatever the write said");
    ManagerHeader h;
    h.opcode = kManagerOpStateEvent;
    h.status = kStatusEvent;
    m.seal(h, w.size());
    return {m.bytes.begin(), m.bytes.begin() + m.size};
}

// Lets gtest name each case by its label instead of dumping the struct.
void PrintTo(const BadDatagram& b, std::ostream* os) {
    *os << b.what;
}

class ManagerClientBadDatagram : public ManagerClientFixture,
                                 public ::testing::WithParamInterface<BadDatagram> {};

TEST_P(ManagerClientBadDatagram, IsSkippedWithAWarning) {
    connect();
    // The copy is taken before the datagram arrives, so any partial update would show in the
    // comparison below.
    const ManagerState before = *cmm_client_get_manager_state(client_);
    service_->sendToClients(GetParam().make());
    ASSERT_TRUE(pumpUntil([&] { return logged(GetParam().warning); })) << log();
    EXPECT_EQ(*cmm_client_get_manager_state(client_), before);
    EXPECT_EQ(cmm_client_get_state(client_), kManagerConnected);
    EXPECT_TRUE(events_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerClientBadDatagram,
    ::testing::Values(
        BadDatagram{"length one greater than the datagram",
                    [] {
                        auto bytes = ValidStateEvent(kSystemStatusChanging);
                        // Byte 3 is the low byte of the header length, which the header test
                        // places in bytes 2–3, so the claimed length becomes 49 against the 48
                        // bytes received.
                        bytes[3] += 1;
                        return bytes;
                    },
                    "cmm_client_protocol: invalid size in message (msg=49, recved=48)\n"},
        BadDatagram{"shorter than the header",
                    [] { return std::vector<std::uint8_t>{0x10, 0x01, 0, 6, 0, 0}; },
                    "cmm_client_protocol: message too small (6 < 20)\n"},
        BadDatagram{
            "response nobody asked for",
            [] {
                // A header alone, 20 bytes against the 6 of the previous case: a response for
                // sequence 0x1234, for which no request is pending.
                std::vector<std::uint8_t> bytes(kManagerHeaderSize);
                ManagerHeader h;
                h.sequence = 0x1234;
                h.opcode = kManagerOpSetConfig;
                h.status = kStatusResponse;
                EncodeManagerHeader(h, bytes.data());
                return bytes;
            },
            "cmm_client_protocol: No active request for non-event message with seqnum 0x1234: "
            "ignoring message\n"},
        BadDatagram{"unreadable state event",
                    [] {
                        auto bytes = ValidStateEvent(kSystemStatusChanging);
                        // Header size plus 5 is the low byte of the root's second slot, the slot
                        // the codec test fills with the device name; 0xFF makes that offset odd
                        // and far past the body, so reading the state fails with INVALIDPARAMETER.
                        bytes[kManagerHeaderSize + 5] = 0xFF;  // device name offset far outside
                        return bytes;
                    },
                    "cmm_client_on_event: Error reading state: invalid parameter: "
                    "(0x0003=INVALIDPARAMETER)\n"}));

// Flag 4 follows this program's own entry in the manager's process list, found by process id.
TEST_F(ManagerClientFixture, OwnProcessFlagChangesAreReported) {
    connect();
    // This process's entry, matched by getpid(), carries the flag, and another entry with the next
    // process id carries the opposite, so a change shows only if the client follows its own entry.
    auto stateWithFlag = [](bool flag) {
        ManagerState state;
        state.status = kSystemStatusReady;
        state.processCount = 2;
        SetFixedText(state.processes[0].name, "Other");
        state.processes[0].processId = static_cast<std::uint32_t>(getpid()) + 1;
        state.processes[0].flag = !flag;
        SetFixedText(state.processes[1].name, "Reflasher");
        state.processes[1].processId = static_cast<std::uint32_t>(getpid());
        state.processes[1].flag = flag;
        ManagerDatagram m;
        BodyWriter w = m.body();
        IgnoreResult(WriteState(w, state),
                     "the client reads what arrives, whatever the write said");
        ManagerHeader h;
        h.opcode = kManagerOpStateEvent;
        h.status = kStatusEvent;
        m.seal(h, w.size());
        return std::vector<std::uint8_t>(m.bytes.begin(), m.bytes.begin() + m.size);
    };
    const std::uint32_t both = kManagerEventProcessFlag | kManagerEventManagerState;
    service_->sendToClients(stateWithFlag(true));
    ASSERT_TRUE(pumpUntil([&] { return events_.size() == 1; }));
    EXPECT_EQ(events_[0].flags, both);
    // The first repeat is identical and must raise nothing, which is why two sends add only one
    // event.
    service_->sendToClients(stateWithFlag(true));
    service_->sendToClients(stateWithFlag(false));
    ASSERT_TRUE(pumpUntil([&] { return events_.size() == 2; }));
    EXPECT_EQ(events_[1].flags, both) << "the identical state raised nothing; the cleared flag did";
    service_->sendToClients(stateWithFlag(true));
    ASSERT_TRUE(pumpUntil([&] { return events_.size() == 3; }));
    // Disconnecting clears the state record; that drops the set flag, and the change is reported.
    ASSERT_EQ(cmm_client_disconnect(client_), SdkError::SUCCESS);
    EXPECT_TRUE(events_.back().flags & kManagerEventProcessFlag)
        << "clearing a set flag is a change too";
}

TEST_F(ManagerClientFixture, SecondSetConfigWhileOneIsPendingIsRefused) {
    connect();
    // The same record pointer is sent three times, so only the pending slot decides which calls
    // are accepted.
    ConfigRequest* config = cmm_client_config_record(client_);
    config->flags = kConfigHasInterfaces;
    AddInterface(config->interfaces, InterfaceEntry{});
    ASSERT_EQ(cmm_client_set_system_config(client_, config), SdkError::SUCCESS);
    EXPECT_EQ(cmm_client_set_system_config(client_, config), SdkError::INVALIDSTATE);
    // Once the reply frees the slot, the service has seen exactly one set-config, and a new one is
    // accepted.
    ASSERT_TRUE(pumpUntil([&] { return !client_->pending.active; }));
    EXPECT_EQ(service_->stats().setConfigs, 1u);
    EXPECT_EQ(cmm_client_set_system_config(client_, config), SdkError::SUCCESS);
}

TEST_F(ManagerClientFixture, LockValueIsWrittenAndLogged) {
    connect();
    ConfigRequest config;
    config.flags = kConfigHasLock;
    config.lock = true;
    ASSERT_EQ(cmm_client_set_system_config(client_, &config), SdkError::SUCCESS);
    ASSERT_TRUE(
        service_->waitFor([](const ManagerServiceStats& s) { return s.setConfigs == 1; }, 2000));
    EXPECT_TRUE(logged("writing lock value 1\n"));
    // The service keeps each decoded config, so the flags and lock are checked as they arrived
    // rather than as they were sent.
    const ConfigRequest got = service_->stats().configs.at(0);
    EXPECT_EQ(got.flags, kConfigHasLock);
    EXPECT_TRUE(got.lock);
}

TEST_F(ManagerClientFixture, UnansweredSetConfigEndsAndFreesTheSlot) {
    connect();
    service_->setFaults({.ignoreSetConfig = true});
    ConfigRequest config;
    config.flags = kConfigHasInterfaces;
    AddInterface(config.interfaces, InterfaceEntry{});
    ASSERT_EQ(cmm_client_set_system_config(client_, &config), SdkError::SUCCESS);
    // With set-config ignored, 5.5 s is enough for the request to time out; the last event carries
    // only RequestDone, with TIMEDOUT.
    advance(5500);
    EXPECT_FALSE(client_->pending.active);
    EXPECT_TRUE(logged("cmm_client_on_event: SET_CONFIG failed: no response\n"));
    EXPECT_EQ(events_.back().flags, kManagerEventRequestDone);
    EXPECT_EQ(events_.back().result, SdkError::TIMEDOUT);
    EXPECT_EQ(cmm_client_get_state(client_), kManagerConnected) << "keepalives kept the link";
}

TEST_F(ManagerClientFixture, RequestsNeedAConnection) {
    ConfigRequest config;
    // Without a connection the call is refused before any request slot is taken, so a repeat fails
    // the same way.
    EXPECT_EQ(cmm_client_set_system_config(client_, &config), SdkError::INVALIDSTATE);
    EXPECT_EQ(cmm_client_set_system_config(client_, &config), SdkError::INVALIDSTATE)
        << "slot not kept";
}

}  // namespace
