// The simulated Domain Manager's relays: lookups by name, control messages to a unit, its
// answers as channel messages to the programs subscribed to it, and what it refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "dante/domain/device_record.h"
#include "dante/domain/domain_message_types.h"
#include "dante/transport/transport_frame.h"
#include "sim/ddm/relay.h"
#include "sim/unit/simulated_unit.h"
#include "tests/support/read_boot_info_body.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// The program's endpoint, with node 0 and consumer 0x22. The manager's first response names the
// node it knows the program by.
constexpr DomainEndpoint kProgram{0, 0x22};
// Identity given to the unit; subscription records and answers report it back.
const DeviceIdentity kIdentity{{0x00, 0x1D, 0xC1, 0, 0, 0, 0, 1}, 0x0A00};

// One block of a message the relay sent.
struct Received {
    DomainMessageHead head;
    Bytes bytes;
    DomainBlock block;
};

class RelayTest : public ::testing::Test {
  protected:
    // addUnit returns the node the relay assigned to the unit, and control messages are sent to
    // that node.
    void SetUp() override { node_ = relay_.addUnit("TKM1-Stage", kIdentity, unit_); }

    void send(const std::uint8_t* bytes, std::size_t length) {
        // All traffic goes in on session 7, and the relay's callback checks that replies go back
        // on the same session.
        relay_.handlePayload(7, bytes, length);
    }
    // The next message the relay sent, within a second.
    Received next() {
        // Waits up to one second. On timeout the EXPECT fails and an empty Received is returned,
        // so the test fails but does not hang.
        std::unique_lock<std::mutex> lock(mutex_);
        EXPECT_TRUE(
            arrived_.wait_for(lock, std::chrono::seconds(1), [&] { return !inbox_.empty(); }));
        Received r;
        if (inbox_.empty()) return r;
        r.bytes = inbox_.front();
        inbox_.pop_front();
        EXPECT_EQ(ReadDomainMessageHead(r.bytes.data(), r.bytes.size(), &r.head),
                  SdkError::SUCCESS);
        DomainBlockCursor cursor(r.bytes.data(), r.bytes.size(), r.head);
        EXPECT_EQ(cursor.next(&r.block), SdkError::SUCCESS);
        return r;
    }
    // Sequences set here come back in the block sequence of the replies, as the subscribe and
    // control checks show.
    DomainAddressing toManager(std::uint16_t sequence) const {
        DomainAddressing a;
        a.destination = kDomainManagerEndpoint;
        a.source = kProgram;
        a.sequence = sequence;
        return a;
    }
    // A control message to `node` carrying a ConMon message with `body` bytes of transport frame.
    void control(std::uint32_t node, const Bytes& frame, std::uint16_t sequence) {
        // A ConMon message is the head followed by the frame bytes, and head.length covers both.
        Bytes conmon(kConMonHeadSize + frame.size());
        ConMonHead head;
        head.code = 0xFFFF;
        head.length = static_cast<std::uint16_t>(conmon.size());
        // Copies eight bytes: six letters, the explicit \0 and the literal's closing \0.
        std::memcpy(head.vendorId, "VornaE\0", 8);
        EncodeConMonHead(conmon.data(), head);
        std::memcpy(conmon.data() + kConMonHeadSize, frame.data(), frame.size());
        DomainAddressing a = toManager(sequence);
        // The message goes to the unit's node with consumer 0; the rest of the addressing comes
        // from toManager.
        a.destination = {node, 0};
        std::uint8_t out[kDomainMessageCapacity];
        std::size_t length = 0;
        ASSERT_EQ(BuildDomainControlMessage(out, sizeof out, a, conmon.data(),
                                            static_cast<std::uint16_t>(conmon.size()), &length),
                  SdkError::SUCCESS);
        send(out, length);
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Bytes> inbox_;
    std::shared_ptr<SimulatedUnit> unit_ = std::make_shared<SimulatedUnit>();
    // Declared after mutex_, arrived_, inbox_ and unit_, so those are built before the relay and
    // destroyed after it. The callback takes mutex_ so that it and next() can run on different
    // threads.
    DdmRelay relay_{[this](RelaySessionId session, const Bytes& bytes) {
        EXPECT_EQ(session, 7u);
        std::lock_guard<std::mutex> lock(mutex_);
        inbox_.push_back(bytes);
        arrived_.notify_all();
    }};
    std::uint32_t node_ = 0;
};

// Traces one program's path: a browse gives a response and then a device update, a subscribe gives
// a subscription record, and a control message gives an acceptance and then the unit's answer as a
// channel message.
TEST_F(RelayTest, ALookupFindsTheUnitAndItsAnswersReachTheSubscriber) {
    std::uint8_t out[kDomainMessageCapacity];
    std::size_t length = 0;
    // Lookup by name, letter case aside.
    DomainBrowseSubscribeFields browse;
    browse.requestId = 0x00220001;
    browse.filterFlags = kBrowseFilterName;
    // Mixed case still finds the unit named TKM1-Stage.
    browse.deviceName = "tkm1-STAGE";
    ASSERT_EQ(BuildDomainBrowseSubscribe(out, sizeof out, toManager(1), browse, &length),
              SdkError::SUCCESS);
    send(out, length);
    Received accepted = next();
    EXPECT_EQ(accepted.head.kind, kDomainKindResponse);
    EXPECT_EQ(accepted.block.status, 0);
    EXPECT_EQ(accepted.head.destination.consumer, kProgram.consumer);
    EXPECT_NE(accepted.head.destination.node, 0u);  // the program's node, as the manager knows it
    // The device update comes as a request from the manager, carrying the browse's requestId and
    // the unit's node.
    Received update = next();
    EXPECT_EQ(update.head.kind, kDomainKindRequest);
    DeviceUpdate u;
    ASSERT_TRUE(DecodeDeviceUpdate(update.block.bytes, update.block.length, &u));
    EXPECT_EQ(u.requestId, browse.requestId);
    EXPECT_EQ(u.record.name, "TKM1-Stage");
    EXPECT_EQ(u.record.node, node_);

    DomainSubscribeFields sub;
    sub.channelType = 2;
    sub.deviceName = "TKM1-Stage";
    ASSERT_EQ(BuildDomainSubscribe(out, sizeof out, toManager(2), sub, &length), SdkError::SUCCESS);
    send(out, length);
    Received subscribed = next();
    DomainSubscriptionRecord record;
    ASSERT_EQ(ReadDomainSubscriptionRecord(subscribed.block, &record), SdkError::SUCCESS);
    EXPECT_EQ(subscribed.block.sequence, 2);
    EXPECT_EQ(record.slot, 1);
    EXPECT_EQ(record.processId, kIdentity.processId);
    EXPECT_EQ(std::memcmp(record.deviceId, kIdentity.deviceId, 8), 0);

    // The frame id 0x51 is checked again in the answer's transport frame.
    control(node_, ReadBootInfoBody(0x51), 3);
    Received acceptance = next();
    EXPECT_EQ(acceptance.block.type, kDomainControlMessage);
    EXPECT_EQ(acceptance.block.sequence, 3);
    EXPECT_EQ(acceptance.block.status, 0);
    Received answer = next();
    ASSERT_EQ(answer.block.type, kDomainChannelMessage);
    EXPECT_EQ(answer.head.kind, kDomainKindRequest);
    // The channel message carries its own nonzero sequence, not the control message's sequence 3.
    EXPECT_NE(answer.block.sequence, 0);
    EXPECT_EQ(answer.head.source.node, node_);
    DomainCarriedMessage carried;
    ASSERT_EQ(ReadDomainCarriedMessage(answer.block, &carried), SdkError::SUCCESS);
    EXPECT_EQ(carried.channelType, 2);
    EXPECT_EQ(carried.deviceName, "TKM1-Stage");
    ConMonHead head;
    ASSERT_TRUE(DecodeConMonHead(carried.data, carried.dataLength, head));
    EXPECT_EQ(head.source, kIdentity);
    TransportFrameView frame;
    // The transport frame starts after the ConMon head, and its length comes from head.length.
    ASSERT_TRUE(DecodeTransportFrame(carried.data + kConMonHeadSize, head.length - kConMonHeadSize,
                                     &frame));
    EXPECT_EQ(frame.frameId, 0x51u);
    EXPECT_EQ(relay_.stats().controlMessages, 1u);
}

// A control message the route could not carry, or to a node nobody has, is refused; the
// largest body the route carries (1320 bytes) goes through.
TEST_F(RelayTest, ControlMessagesBeyondTheRouteOrToNoUnitAreRefused) {
    // An unknown node gets status 1, a 1321-byte body status 4 and a 1320-byte body status 0.
    // largestBody ends at 1320 even though a 1321-byte body was offered, so refused bodies are not
    // counted.
    struct Case {
        const char* what;
        std::uint32_t node;
        std::size_t body;
        std::uint16_t status;
    } cases[] = {
        {"unknown node", 0x0B000001, 40, 1},
        {"body of 1321 bytes", 0, 1321, 4},
        {"body of 1320 bytes", 0, 1320, 0},
    };
    std::uint16_t sequence = 10;
    for (const Case& c : cases) {
        Bytes body(c.body, 0x5A);
        // A node of 0 in a case means the fixture unit's node.
        control(c.node ? c.node : node_, body, ++sequence);
        // Each case reads only the first reply, the control-message block with its status.
        Received r = next();
        EXPECT_EQ(r.block.type, kDomainControlMessage) << c.what;
        EXPECT_EQ(r.block.status, c.status) << c.what;
    }
    EXPECT_EQ(relay_.stats().controlRefused, 2u);
    EXPECT_EQ(relay_.stats().largestBody, 1320u);
}

// The same browse message is sent three times under different faults.
TEST_F(RelayTest, FaultsHideUnitsRefuseOrEndBrowses) {
    std::uint8_t out[kDomainMessageCapacity];
    std::size_t length = 0;
    DomainBrowseSubscribeFields browse;
    browse.requestId = 0x00220002;
    browse.filterFlags = kBrowseFilterName;
    browse.deviceName = "TKM1-Stage";
    ASSERT_EQ(BuildDomainBrowseSubscribe(out, sizeof out, toManager(1), browse, &length),
              SdkError::SUCCESS);

    RelayFaults faults;
    // The refused browse's response carries the status set in refuseBrowse.
    faults.refuseBrowse = 6;
    relay_.setFaults(faults);
    send(out, length);
    EXPECT_EQ(next().block.status, 6);

    // Resetting to {} first keeps the earlier refuseBrowse from carrying over.
    faults = {};
    faults.unknownDevices = true;
    faults.endBrowses = true;
    relay_.setFaults(faults);
    send(out, length);
    // The browse is accepted, but the update that follows ends it and has no record, because
    // unknownDevices hides the unit.
    EXPECT_EQ(next().block.status, 0);
    Received ended = next();
    DeviceUpdate u;
    ASSERT_TRUE(DecodeDeviceUpdate(ended.block.bytes, ended.block.length, &u));
    EXPECT_TRUE(u.ended());
    EXPECT_FALSE(u.hasRecord);  // the unit stayed unknown
    // Only the ended browse sent an update; the refused browse sent none.
    EXPECT_EQ(relay_.stats().deviceUpdates, 1u);

    // Delayed relays: nothing comes back before the delay.
    faults = {};
    faults.delayMs = 150;
    relay_.setFaults(faults);
    const auto sent = std::chrono::steady_clock::now();
    send(out, length);
    EXPECT_EQ(next().block.status, 0);
    // With delayMs set, even the browse's response takes at least the 150 ms delay.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(150));
}

}  // namespace
