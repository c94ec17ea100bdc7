// A bootloader session over the ConMon transport in a managed domain: the transport's client
// connects to the simulated local ConMon service, but registers, subscribes and sends through
// the domain route to a scripted Domain Manager that sits in the domain facility and hands the
// frames to a simulated unit. The stand-in answers in the next pass, as a real link would.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bootloader/session/boot_command.h"
#include "bootloader/session/bootloader_session.h"
#include "dante/conmon/conmon_message.h"
#include "dante/conmon/local_message.h"
#include "dante/domain/device_record.h"
#include "dante/domain/domain_facility.h"
#include "dante/domain/domain_message_types.h"
#include "dante/runtime/dante_runtime.h"
#include "dante/transport/conmon_transport.h"
#include "dante/transport/transport_frame.h"
#include "sim/conmon/conmon_service.h"
#include "sim/unit/simulated_unit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// kProgramNode is the node every frame the manager builds is addressed to; kUnitNode is the node
// the browse update advertises for the unit, and a control message sent to any other node is
// answered with status 1.
constexpr std::uint32_t kProgramNode = 0x01020304;
constexpr std::uint32_t kUnitNode = 0x0A0B0C0D;
const DeviceIdentity kUnitIdentity{{0x00, 0x1D, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x42}, 0x0007};
const std::uint8_t kDomain[16] = {0xD0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Domain ops that only create and delete a domain facility, with the last three entries null;
// registered just around startDante so the runtime builds a facility the manager can attach to.
const DanteDomainOps kFacilityOnly = {
    [](DanteRuntime* rt, void** out) {
        return domain_facility_new(rt, reinterpret_cast<DomainFacility**>(out));
    },
    [](void* f) { domain_facility_delete(static_cast<DomainFacility*>(f)); }, nullptr, nullptr,
    nullptr};

// The Domain Manager as far as one unit named "TKM1-A" goes. Used only under DanteLock.
class ScriptedManager {
  public:
    // Installs itself as the facility's handler: summary copies the live domain array, so writing
    // domain[0] later changes the reported domain, and every payload the facility sends goes into
    // Take. The timer made here is the one Queue arms and Flush runs on.
    ScriptedManager(DomainFacility* facility, EventLoop* loop) : facility_(facility) {
        std::memcpy(domain, kDomain, sizeof(domain));
        DomainHandlerServices s;
        s.handler = this;
        s.connected = [](void*) { return 2; };
        s.summary = [](void* h, std::uint8_t id[16], std::uint32_t* flags, std::uint32_t* access) {
            std::memcpy(id, static_cast<ScriptedManager*>(h)->domain, 16);
            if (flags) *flags = 2;
            if (access) *access = 1;
        };
        s.endpoint = [](void*, bool, std::uint32_t* address, std::uint16_t* port) {
            *address = 0x7F000001;
            *port = 4000;
            return SdkError::SUCCESS;
        };
        s.sendPayload = [](void* h, const std::uint8_t* bytes, std::size_t n) {
            static_cast<ScriptedManager*>(h)->Take(bytes, n);
            return SdkError::SUCCESS;
        };
        domain_facility_attach_handler(facility, &s);
        EXPECT_EQ(event_timer_new(loop, &ScriptedManager::Flush, this, &timer_), SdkError::SUCCESS);
    }
    // The handler is detached before the timer is deleted, so no later sendPayload can reach Take
    // and Queue and arm a timer that no longer exists.
    ~ScriptedManager() {
        domain_facility_attach_handler(facility_, nullptr);
        event_timer_delete(timer_);
    }

    SimulatedUnit unit;
    std::uint8_t domain[16] = {};
    // Counts announcement requests; the test expects exactly one after the domain change.
    int announcements = 0;
    int controlMessages = 0;  // control messages that reached the unit
    int channelMessages = 0;  // the unit's answers, sent to the program
    // Responses from the route whose block is a channel message; the test expects one for each
    // channel message sent.
    int channelAnswers = 0;   // the route's answers to them

  private:
    // The outbox is swapped out before delivery because payload_received can call back into
    // sendPayload, Take and Queue, which append to outbox_ and re-arm; those new frames then wait
    // for the next firing instead of growing the vector being iterated.
    static void Flush(EventLoop*, EventTimer*, void* self) {
        auto* m = static_cast<ScriptedManager*>(self);
        std::vector<Bytes> out;
        out.swap(m->outbox_);
        for (const Bytes& b : out)
            domain_facility_payload_received(m->facility_, b.data(), b.size());
    }

    // The bytes are copied because buffer_ is rebuilt for the next message. Arming with a zero
    // EventTime hands the frames back on a later pass of the loop, not from inside the sendPayload
    // call that produced them.
    void Queue(const std::uint8_t* buffer, std::size_t length) {
        outbox_.emplace_back(buffer, buffer + length);
        EXPECT_EQ(event_timer_arm(timer_, EventTime{}), SdkError::SUCCESS);
    }

    // Addressing toward the program's node and the consumer taken from the latest request,
    // carrying the given kind, source and sequence.
    DomainAddressing To(std::uint8_t kind, std::uint16_t sequence, DomainEndpoint from) {
        DomainAddressing a;
        a.kind = kind;
        a.destination = {kProgramNode, consumer_};
        a.source = from;
        a.sequence = sequence;
        return a;
    }

    // A response to the given block from the program's node and consumer toward node 0xFFFFFFFF;
    // status 0 accepts, and Deliver passes 1 to refuse.
    void Answer(const DomainBlock& block, std::uint16_t status) {
        DomainMessageHead head;
        head.source = {kProgramNode, consumer_};
        head.destination = {0xFFFFFFFF, 0};
        std::size_t length = 0;
        EXPECT_EQ(BuildDomainResponse(buffer_, sizeof(buffer_), head, block, status, &length),
                  SdkError::SUCCESS);
        Queue(buffer_, length);
    }

    // Only the head and the first block are read; a frame failing either parse is dropped with no
    // answer. Responses from the route are never answered, only counted.
    void Take(const std::uint8_t* bytes, std::size_t n) {
        DomainMessageHead head;
        if (ReadDomainMessageHead(bytes, n, &head) != SdkError::SUCCESS) return;
        DomainBlockCursor cursor(bytes, n, head);
        DomainBlock block;
        if (cursor.next(&block) != SdkError::SUCCESS) return;
        if (head.kind == kDomainKindResponse) {
            if (block.type == kDomainChannelMessage) ++channelAnswers;
            return;
        }
        // Each request overwrites consumer_, so every reply built afterwards goes to the consumer
        // of the most recent request.
        consumer_ = head.source.consumer;
        std::size_t length = 0;
        switch (block.type) {
            case kDomainAnnouncement:
                ++announcements;
                return Answer(block, 0);
            case kDomainRegister:
                return Answer(block, 0);
            // Subscribe is answered with a subscription record describing TKM1-A under the unit's
            // identity, echoing the request's block sequence, instead of a plain status response.
            case kDomainSubscribe: {
                DomainSubscriptionRecord r;
                r.slot = 1;
                r.channelType = 2;
                r.deviceName = "TKM1-A";
                r.processId = kUnitIdentity.processId;
                std::memcpy(r.deviceId, kUnitIdentity.deviceId, 8);
                EXPECT_EQ(BuildDomainSubscriptionRecord(
                              buffer_, sizeof(buffer_), kDomainSubscribe,
                              To(kDomainKindResponse, block.sequence, {0xFFFFFFFF, 0}), r, &length),
                          SdkError::SUCCESS);
                return Queue(buffer_, length);
            }
            // After accepting the browse, the manager pushes a device update request with sequence
            // 900 carrying the browse's requestId, advertising kUnitNode with the ConMon service;
            // it is queued only if finish succeeds.
            case kDomainBrowseSubscribe: {
                DomainBrowseSubscribeFields f;
                EXPECT_EQ(ReadDomainBrowseSubscribe(block, &f), SdkError::SUCCESS);
                Answer(block, 0);
                DomainMessageBuilder b(buffer_, sizeof(buffer_));
                const DomainAddressing a = To(kDomainKindRequest, 900, {0xFFFFFFFF, 0});
                b.start(a.kind, a.destination, a.source);
                b.beginBlock(kDomainDeviceUpdate, a.sequence, 0, 0);
                DeviceRecordFields fields;
                fields.node = kUnitNode;
                fields.name = "TKM1-A";
                fields.services = kDeviceServiceConmon;
                EncodeDeviceUpdateBody(b.writer(), f.requestId, 0, &fields);
                b.setFixedLength(kDeviceUpdateFixedLength);
                if (b.finish(&length) == SdkError::SUCCESS) Queue(buffer_, length);
                return;
            }
            case kDomainControlMessage:
                return Deliver(head, block);
            default:
                return;
        }
    }

    // Acceptance for the control message, then the unit's answers as channel messages.
    void Deliver(const DomainMessageHead& head, const DomainBlock& block) {
        // The acceptance is queued before decoding, so even a control message whose carried data
        // fails to decode gets a status.
        Answer(block, head.destination.node == kUnitNode ? 0 : 1);
        DomainCarriedMessage m;
        ConMonHead h;
        TransportFrameView frame;
        // The carried data is a ConMon head followed by a transport frame, so the frame is decoded
        // from kConMonHeadSize bytes in; any failure here leaves controlMessages unchanged.
        if (ReadDomainCarriedMessage(block, &m) != SdkError::SUCCESS ||
            !DecodeConMonHead(m.data, m.dataLength, h) ||
            !DecodeTransportFrame(m.data + kConMonHeadSize, m.dataLength - kConMonHeadSize, &frame))
            return;
        ++controlMessages;
        // Each answer from the unit becomes its own channel message, re-framed with the request's
        // frameId.
        for (const Bytes& answer : unit.handleFrame(frame.payload, frame.payloadLength, 0)) {
            std::uint8_t message[kConMonHeadSize + kTransportFrameMaxBody];
            const std::size_t body =
                EncodeTransportFrame(frame.frameId, answer.data(), answer.size(),
                                     message + kConMonHeadSize, kTransportFrameMaxBody);
            ConMonHead reply;
            reply.code = h.code;
            // The length covers the head plus the encoded body and is narrowed to 16 bits.
            reply.length = static_cast<std::uint16_t>(kConMonHeadSize + body);
            // sequence_ advances twice per answer, once for the ConMon head and once for the
            // domain block: the first answer uses 1 and 2, the second 3 and 4.
            reply.sequence = ++sequence_;
            reply.source = kUnitIdentity;
            // The vendor id and code are echoed from the request's head; the source is the unit's
            // identity.
            std::memcpy(reply.vendorId, h.vendorId, kVendorIdSize);
            EncodeConMonHead(message, reply);
            DomainCarriedMessage carried;
            carried.channelType = 2;
            carried.data = message;
            carried.dataLength = reply.length;
            std::size_t length = 0;
            EXPECT_EQ(BuildDomainCarriedMessage(buffer_, sizeof(buffer_), kDomainChannelMessage,
                                                To(kDomainKindRequest, ++sequence_, {kUnitNode, 0}),
                                                carried, &length),
                      SdkError::SUCCESS);
            Queue(buffer_, length);
            // Counted only after queueing, so each counted message is one the route will later
            // answer.
            ++channelMessages;
        }
    }

    DomainFacility* facility_;
    EventTimer* timer_ = nullptr;
    std::vector<Bytes> outbox_;
    // Consumer of the latest request; zero until the first request arrives.
    std::uint16_t consumer_ = 0;
    std::uint16_t sequence_ = 0;
    // Shared build buffer; each message built here is copied out by Queue before the next build.
    std::uint8_t buffer_[kDomainMessageCapacity];
};

TEST(DomainRouteTransport, ABootloaderExchangeGoesThroughTheDomainManager) {
    ConMonServiceOptions options;
    // Port 0 lets the service choose its port, read back through service.port() below.
    options.port = 0;
    ConMonService service(options);
    ASSERT_TRUE(service.start());
    // The domain ops are registered only for the startDante call, then cleared.
    dante_register_domain(&kFacilityOnly);
    ASSERT_EQ(startDante(), 1);
    dante_register_domain(nullptr);
    std::unique_ptr<ScriptedManager> manager;
    {
        // The manager is built under the lock because it is used only under DanteLock.
        DanteLockGuard lock(kDanteLockForever);
        DanteRuntime* runtime = dante_context_runtime(dante_context());
        manager = std::make_unique<ScriptedManager>(
            static_cast<DomainFacility*>(dante_runtime_domain_facility(runtime)),
            dante_runtime_event_loop(runtime));
    }

    ConMonTransportOptions transportOptions;
    transportOptions.servicePort = service.port();
    BootloaderSession session;
    session.attachTransport(std::make_unique<ConMonTransport>(u"tkm1-a", transportOptions));
    ASSERT_EQ(session.open(), 1);
    ASSERT_TRUE(session.exchange(ReadBootInfo, nullptr, 0, 5, 2000));
    const std::uint8_t* answer = session.response();
    const int length = session.responseLength();
    // The name check reads from byte 4 and leaves out the last two bytes: with length 11, bytes 4
    // to 8 hold the five characters of "TKM-1".
    ASSERT_GE(length, 9);
    EXPECT_EQ(answer[0], ReadBootInfo);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer) + 4, length - 6), "TKM-1");

    // Another domain: the client asks the local service to forget what it held for remote
    // devices, and announces itself to the Domain Manager in the new domain.
    {
        DanteLockGuard lock(kDanteLockForever);
        // The new first byte makes summary report a different domain; the announcement is expected
        // to have reached Take by the time the change call returns, still under the lock.
        manager->domain[0] = 0xE0;
        domain_facility_current_domain_changed(static_cast<DomainFacility*>(
            dante_runtime_domain_facility(dante_context_runtime(dante_context()))));
        EXPECT_EQ(manager->announcements, 1);
    }
    // Looks through every datagram the service has received for a local header with the
    // clear-remote opcode.
    auto clearRemoteSeen = [&] {
        for (const Bytes& datagram : service.received()) {
            LocalHeader h;
            if (DecodeLocalHeader(datagram.data(), datagram.size(), h) &&
                h.opcode == kOpClearRemote)
                return true;
        }
        return false;
    };
    // The service's thread takes the datagram in its own time: look after each one it takes.
    bool seen = clearRemoteSeen();
    // At most 20 rounds, each waiting up to 100 for the received count to pass its value from
    // before the wait.
    for (int tries = 0; !seen && tries < 20; ++tries) {
        const std::uint32_t before = service.stats().received;
        service.waitFor([&](const ConMonServiceStats& st) { return st.received > before; }, 100);
        seen = clearRemoteSeen();
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(session.close(), 1);

    {
        DanteLockGuard lock(kDanteLockForever);
        EXPECT_GE(manager->controlMessages, 1);
        EXPECT_GE(manager->channelMessages, 1);
        // Every channel message the manager sent was answered by the route.
        EXPECT_EQ(manager->channelAnswers, manager->channelMessages);
        // Nothing went through the local service but the connection itself.
        EXPECT_EQ(service.stats().sendMessages, 0u);
        // The manager is destroyed under the lock and before stopDante, so the handler is detached
        // and the timer deleted while the runtime still exists.
        manager.reset();
    }
    stopDante();
    service.stop();
}

}  // namespace
