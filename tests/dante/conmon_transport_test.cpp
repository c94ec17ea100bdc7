// ConMonTransport against the simulated local ConMon service on loopback, with the real Dante
// runtime underneath.
#include "dante/transport/conmon_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bootloader/session/boot_command.h"
#include "bootloader/session/bootloader_session.h"
#include "dante/conmon/conmon_message.h"
#include "dante/conmon/local_events.h"
#include "dante/conmon/local_message.h"
#include "dante/runtime/dante_runtime.h"
#include "dante/transport/transport_frame.h"
#include "sim/conmon/conmon_service.h"
#include "sim/unit/simulated_unit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The identity the simulated unit is registered under as "TKM1-A". PushReply stamps a different
// source identity in its head, yet ReplyShapes shows those replies are still taken, so matching
// there rests on the source name and the vendor id.
const DeviceIdentity kUnitIdentity{{0x00, 0x1D, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x42}, 0x0007};

// Each test gets a fresh service on a port the system picks (port 0), one simulated unit named
// "TKM1-A" and a started Dante runtime. A test may leave `transport` set; TearDown destroys it.
class ConMonTransportTest : public testing::Test {
  protected:
    void SetUp() override {
        ConMonServiceOptions options;
        options.port = 0;
        service = std::make_unique<ConMonService>(options);
        ASSERT_TRUE(service->start());
        unit = std::make_shared<SimulatedUnit>(UnitConfig{});
        service->addUnit("TKM1-A", kUnitIdentity, unit);
        // startDante reports success as 1, the same convention the transport's open, send and
        // close follow in these tests.
        ASSERT_EQ(startDante(), 1);
    }

    void TearDown() override {
        // The transport goes first, while the runtime it runs on is still up; stopping the service
        // last lets a closing client's disconnect still reach it.
        transport.reset();
        stopDante();
        service->stop();
    }

    // Builds the transport without opening it, aimed at this test's service port; the name is
    // matched ignoring case, as the first test shows.
    std::unique_ptr<ConMonTransport> Make(const char16_t* name) {
        ConMonTransportOptions options;
        options.servicePort = service->port();
        return std::make_unique<ConMonTransport>(name, options);
    }

    void OpenTransport(const char16_t* name = u"TKM1-A") {
        transport = Make(name);
        // The argument is a bound in milliseconds: OpenFailsInBoundedTime asks for 300 and expects
        // about that.
        ASSERT_EQ(transport->open(3000), 1);
    }

    // Pushes a status message from the unit, as the service would, with a hand-made body.
    void PushReply(const Bytes& body, const std::uint8_t* vendorId = kVornaVendorId,
                   const char* source = "TKM1-A") {
        // The ConMon message is the head followed by the body, and head.length counts the whole
        // message, head included.
        std::vector<std::uint8_t> message(kConMonHeadSize + body.size());
        ConMonHead head;
        head.code = kVendorMessageCode;
        head.length = static_cast<std::uint16_t>(message.size());
        head.source = DeviceIdentity{{0x00, 0x1D, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x99}, 1};
        std::memcpy(head.vendorId, vendorId, kVendorIdSize);
        EncodeConMonHead(message.data(), head);
        std::memcpy(message.data() + kConMonHeadSize, body.data(), body.size());
        std::vector<std::uint8_t> event(4096);
        // The return value is the event's length, and zero means it could not be built, hence the
        // assertion and the resize to exactly that length.
        const std::uint16_t n = BuildChannelMessageEvent(event.data(), kLocalVersionCurrent, 2, 1,
                                                         0, source, message.data(), message.size());
        ASSERT_GT(n, 0);
        event.resize(n);
        // Waiting for the sent count to pass its old value proves the service put this event on
        // the wire, not that the client has handled it yet; SendToSilentUnit covers that.
        const std::uint32_t before = service->stats().sent;
        service->sendToClients(event);
        ASSERT_TRUE(
            service->waitFor([&](const ConMonServiceStats& s) { return s.sent > before; }, 2000));
    }

    static Bytes Frame(const Bytes& payload, std::uint32_t id = 0) {
        // With an empty payload this is just the overhead, the 12-byte body ReplyShapes expects to
        // carry nothing; the encoder must fill the buffer exactly.
        Bytes out(payload.size() + kTransportFrameOverhead);
        EXPECT_EQ(EncodeTransportFrame(id, payload.data(), payload.size(), out.data(), out.size()),
                  out.size());
        return out;
    }

    // A send the silent unit never answers: its wait turns the loop until the service's
    // acceptance, so every datagram pushed before it has been handled when it returns.
    void SendToSilentUnit() {
        UnitFaults faults;
        faults.silent = true;
        unit->setFaults(faults);
        const std::uint8_t command[] = {0x01, 0x09, 0x29, 0x91, 0x04};
        // The send still returns 1 with the unit silent, because the service's acceptance alone
        // counts as success here.
        ASSERT_EQ(transport->send(command, sizeof command, 1000), 1);
    }

    std::unique_ptr<ConMonService> service;
    std::shared_ptr<SimulatedUnit> unit;
    std::unique_ptr<ConMonTransport> transport;
};

TEST_F(ConMonTransportTest, SessionExchangesWithTheUnitByNameIgnoringCase) {
    BootloaderSession session;
    session.attachTransport(Make(u"tkm1-a"));
    ASSERT_EQ(session.open(), 1);
    ASSERT_TRUE(session.exchange(ReadBootInfo, nullptr, 0, 5, 1000));
    const std::uint8_t* answer = session.response();
    const int length = session.responseLength();
    ASSERT_GE(length, 9);
    EXPECT_EQ(answer[0], ReadBootInfo);
    // The text starts at byte 4 and the last two bytes are left out, so a 9-byte answer is the
    // least that leaves three text bytes; "TKM-1" needs eleven.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer) + 4, length - 6), "TKM-1");
    EXPECT_EQ(session.close(), 1);
    // The disconnect reaches the service asynchronously, so the test waits for it instead of
    // reading the stats once.
    EXPECT_TRUE(
        service->waitFor([](const ConMonServiceStats& s) { return s.disconnects == 1; }, 2000))
        << "closing the session disconnects its client";
}

TEST_F(ConMonTransportTest, ReceiveWithTimeoutZeroLooksOnce) {
    OpenTransport();
    std::uint8_t buffer[64];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transport->receive(buffer, sizeof buffer, 0), 0);
    // One pass waits at most 100 ms; the loose bound only tells one pass from a real wait
    // (the send and receive waits are at least 2 s) on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(ConMonTransportTest, ReplyShapes) {
    OpenTransport();
    std::uint8_t buffer[8];

    PushReply(Frame({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // The payload holds ten bytes but only four fit, so the first four are copied and the count is
    // four.
    EXPECT_EQ(transport->receive(buffer, 4, 500), 4) << "cut to the capacity";
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
    // A zero timeout is enough: the surplus was not kept for a later receive.
    EXPECT_EQ(transport->receive(buffer, sizeof buffer, 0), 0) << "the rest is dropped";

    PushReply(Frame({}));
    EXPECT_EQ(transport->receive(buffer, sizeof buffer, 500), 0)
        << "a 12-byte body carries nothing";

    PushReply(Frame({7}, 3));
    // Frames with id 0 are taken elsewhere in this test; id 3 is ignored.
    EXPECT_EQ(transport->receive(buffer, sizeof buffer, 500), 0) << "another frame id";

    Bytes damaged = Frame({1, 2, 3});
    // The last four bytes hold the CRC, so flipping the final byte breaks it.
    damaged.back() ^= 0xFF;
    PushReply(damaged);
    EXPECT_EQ(transport->receive(buffer, sizeof buffer, 500), 0) << "bad CRC";

    // Declares 0x100 payload bytes but holds two: only the two are read.
    Bytes lying = Frame({0xAA, 0xBB});
    lying[6] = 0x01;
    // The CRC is recomputed over everything but its own four bytes and stored most significant
    // byte first, so the frame passes the check and only its length field lies.
    const std::uint32_t crc = Crc32(lying.data(), lying.size() - 4);
    for (int i = 0; i < 4; ++i)
        lying[lying.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    PushReply(lying);
    EXPECT_EQ(transport->receive(buffer, sizeof buffer, 500), 2);
    EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{0xAA, 0xBB}));
}

TEST_F(ConMonTransportTest, IgnoresOtherVendorsAndDevices) {
    OpenTransport();
    // Differs from the expected vendor id only in its last byte; the next push has the right
    // vendor id but comes from another source name.
    const std::uint8_t nearly[8] = {'V', 'o', 'r', 'n', 'a', 'E', 0, 1};
    PushReply(Frame({9}), nearly);
    PushReply(Frame({8}), kVornaVendorId, "TKM1-B");
    std::uint8_t buffer[8];
    EXPECT_EQ(transport->receive(buffer, sizeof buffer, 300), 0);
}

TEST_F(ConMonTransportTest, OnlyTheLatestReplySinceTheSendIsReturned) {
    OpenTransport();
    // Holding DanteLock keeps SocketThread from handling the pushes before the transport does.
    DanteLockGuard lock(kDanteLockForever);
    // If the lock were not held, SocketThread could take the pushes first and the order this test
    // depends on would not hold.
    ASSERT_TRUE(lock.held());
    PushReply(Frame({1}));
    PushReply(Frame({2}));
    SendToSilentUnit();  // clears what came before, then handles both pushes
    std::uint8_t buffer[8];
    // A zero timeout suffices because the reply is already held from the send's wait.
    EXPECT_EQ(transport->receive(buffer, sizeof buffer, 0), 1);
    EXPECT_EQ(buffer[0], 2) << "the second reply replaced the first";

    PushReply(Frame({3}));
    SendToSilentUnit();  // takes the push into the held reply
    SendToSilentUnit();  // and this send forgets it
    // After the second send the held reply is gone and nothing new arrives within 200 ms.
    EXPECT_EQ(transport->receive(buffer, sizeof buffer, 200), 0);
}

// The client holds ten request slots. Sends whose acceptance never comes must give theirs
// back, or the eleventh send and every one after it would fail without leaving the computer.
TEST_F(ConMonTransportTest, LostAcceptancesGiveBackTheirRequestSlots) {
    struct Case {
        const char* what;
        bool unitAnswers;
        int sendResult;  // of each send whose acceptance is lost
    };
    const Case cases[] = {
        {"silent unit: nothing proves delivery", false, 0},
        {"the unit's answer proves delivery", true, 1},
    };
    // Two more than the ten slots: if lost sends kept their slots, the eleventh would fail, caught
    // by sendResult when the unit answers and by the sendMessages count and the final send when it
    // is silent.
    constexpr std::uint32_t kLost = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenTransport();
        UnitFaults unitFaults;
        unitFaults.silent = !c.unitAnswers;
        unit->setFaults(unitFaults);
        ConMonServiceFaults faults;
        faults.dropAcceptances = kLost;
        faults.dropAcceptanceEvery = 1;
        service->setFaults(faults);
        // The service outlives both cases, so its counters accumulate; only the change from this
        // baseline is checked.
        const std::uint32_t before = service->stats().sendMessages;

        const std::uint8_t command[] = {0x01, 0x09, 0x29, 0x91, 0x04};
        for (std::uint32_t i = 0; i < kLost; ++i)
            EXPECT_EQ(transport->send(command, sizeof command, 100), c.sendResult) << "send " << i;
        EXPECT_EQ(transport->stats().acceptancesLost, kLost);
        EXPECT_EQ(service->stats().sendMessages, before + kLost) << "every send went out";

        // Acceptances arrive again: the next send needs a free slot.
        EXPECT_EQ(transport->send(command, sizeof command, 1000), 1);
        EXPECT_EQ(service->stats().sendMessages, before + kLost + 1);
        EXPECT_EQ(transport->stats().sendsFailed, 0u);
        // Reset before the next case so OpenTransport builds a fresh transport and client; the
        // unit's faults are set again each pass.
        transport.reset();
    }
}

TEST_F(ConMonTransportTest, ClosedTransportSendsNothing) {
    transport = Make(u"TKM1-A");
    const std::uint8_t command[] = {0x01, 0x09, 0x29, 0x91, 0x04};
    // Never opened, so the send fails; close still reports 1, and the service saw no datagram at
    // all.
    EXPECT_EQ(transport->send(command, sizeof command, 500), 0);
    EXPECT_EQ(transport->close(), 1);
    EXPECT_EQ(service->stats().received, 0u);
}

TEST_F(ConMonTransportTest, OversizedPayloadIsRefusedBeforeSending) {
    OpenTransport();
    const std::uint32_t before = service->stats().sendMessages;
    // One byte over the frame's payload limit; the next send at exactly the limit goes out.
    std::vector<std::uint8_t> payload(kTransportFrameMaxPayload + 1, 0x55);
    EXPECT_EQ(transport->send(payload.data(), static_cast<int>(payload.size()), 500), 0);
    EXPECT_EQ(service->stats().sendMessages, before);
    EXPECT_EQ(transport->send(payload.data(), static_cast<int>(kTransportFrameMaxPayload), 500), 1);
    EXPECT_EQ(service->stats().sendMessages, before + 1);
}

TEST_F(ConMonTransportTest, OpenGivesUpWhileTheLockIsHeldElsewhere) {
    std::atomic<bool> holding{false}, release{false};
    // This thread keeps the Dante lock until `release` is set; the main thread waits for `holding`
    // so open is sure to find the lock taken.
    std::thread holder([&] {
        ASSERT_TRUE(dante_lock_acquire(kDanteLockForever));
        holding = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        dante_lock_release();
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    transport = Make(u"TKM1-A");
    EXPECT_EQ(transport->open(100), 0);
    release = true;
    // Joined before the checks so the lock is free again before TearDown stops the runtime.
    holder.join();
    EXPECT_EQ(service->stats().received, 0u) << "no client was created";
}

TEST_F(ConMonTransportTest, OpenFailsInBoundedTimeWithoutAService) {
    // Stopped before the transport is made, so nothing answers on that port; the 1500 ms bound
    // only allows for a loaded machine.
    service->stop();
    transport = Make(u"TKM1-A");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transport->open(300), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
        << "about the 300 ms asked for";
    EXPECT_EQ(transport->isOpen(), 0);
}

}  // namespace
