// The ConMon client's domain route, against a small Domain Manager stand-in speaking through the
// runtime's domain facility: the stand-in is the handler's services (connected, domain, local
// address, payload sender) capturing what the route sends, and the test feeds its answers in.
// The loop runs on a fake wall clock; due timers are dispatched without waiting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "common/ignore_result.h"
#include "dante/conmon/client_internal.h"
#include "dante/conmon/conmon_client.h"
#include "dante/conmon/conmon_log.h"
#include "dante/domain/device_record.h"
#include "dante/domain/domain_facility.h"
#include "dante/domain/domain_message_types.h"
#include "dante/runtime/dante_runtime.h"
#include "fake_wall_clock.h"
#include "tests/fuzz_mutations.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::uint8_t kVornaE[8] = {'V', 'o', 'r', 'n', 'a', 'E', 0, 0};
const std::uint8_t kDomain[16] = {0xD0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::uint32_t kUnitNode = 0x0A0B0C0D;
constexpr std::uint32_t kManagerNode = 0xFFFFFFFF;
constexpr std::uint32_t kProgramNode = 0x01020304;

const DanteDomainOps kFacilityOnly = {
    [](DanteRuntime* rt, void** out) {
        return domain_facility_new(rt, reinterpret_cast<DomainFacility**>(out));
    },
    [](void* f) { domain_facility_delete(static_cast<DomainFacility*>(f)); }, nullptr, nullptr,
    nullptr};

// One message the route sent, read back.
struct Sent {
    Bytes bytes;
    DomainMessageHead head;
    DomainBlock block;
};

class ConMonDomainRoute : public ::testing::Test {
  protected:
    void SetUp() override {
        conmon_set_log_sink([](const char*, void*) {}, nullptr);
        dante_register_domain(&kFacilityOnly);
        ASSERT_EQ(dante_context_new(&context), SdkError::SUCCESS);
        dante_register_domain(nullptr);
        loop = dante_context_event_loop(context);
        event_loop_set_clock(loop, &FakeWallClock::Now, &clock);
        facility = static_cast<DomainFacility*>(
            dante_runtime_domain_facility(dante_context_runtime(context)));
        ASSERT_NE(facility, nullptr);
        std::memcpy(domain, kDomain, sizeof(domain));
        DomainHandlerServices s;
        s.handler = this;
        s.connected = [](void* h) { return Self(h)->connected; };
        s.summary = [](void* h, std::uint8_t id[16], std::uint32_t* domainFlags,
                       std::uint32_t* access) {
            std::memcpy(id, Self(h)->domain, 16);
            if (domainFlags) *domainFlags = Self(h)->flags;
            if (access) *access = 1;
        };
        s.endpoint = [](void*, bool, std::uint32_t* address, std::uint16_t* port) {
            *address = 0xC0A80102;
            *port = 4000;
            return SdkError::SUCCESS;
        };
        s.sendPayload = [](void* h, const std::uint8_t* bytes, std::size_t n) {
            Self(h)->sent.emplace_back(bytes, bytes + n);
            return SdkError::SUCCESS;
        };
        domain_facility_attach_handler(facility, &s);
        ClientConfig config;
        conmon_client_config_init(&config, "vendor_controller");
        ASSERT_EQ(conmon_client_new(context, &config, &client), SdkError::SUCCESS);
        conmon_client_set_context(client, this);
    }

    void TearDown() override {
        conmon_client_delete(client);
        dante_context_delete(context);
        conmon_set_log_sink(nullptr, nullptr);
    }

    static ConMonDomainRoute* Self(void* h) { return static_cast<ConMonDomainRoute*>(h); }
    static ConMonDomainRoute* Self(ConMonClient* c) {
        return static_cast<ConMonDomainRoute*>(conmon_client_get_context(c));
    }

    // Runs the timers that are due on the fake clock, without waiting.
    void RunDue() {
        SocketSets none;
        IgnoreResult(event_loop_dispatch(loop, &none),
                     "a failed pass reports itself; the loop's own bound ends the wait");
    }
    void Advance(std::int64_t ms) {
        clock.advanceMs(ms);
        RunDue();
    }

    Sent At(std::size_t i) {
        Sent s;
        s.bytes = sent.at(i);
        EXPECT_EQ(ReadDomainMessageHead(s.bytes.data(), s.bytes.size(), &s.head),
                  SdkError::SUCCESS);
        DomainBlockCursor cursor(s.bytes.data(), s.bytes.size(), s.head);
        EXPECT_EQ(cursor.next(&s.block), SdkError::SUCCESS);
        return s;
    }
    std::vector<Sent> OfType(std::uint16_t type) {
        std::vector<Sent> out;
        for (std::size_t i = 0; i < sent.size(); ++i)
            if (At(i).block.type == type) out.push_back(At(i));
        return out;
    }
    // The route's consumer number, from the source of its first request.
    std::uint16_t Consumer() {
        if (consumer == 0) consumer = At(0).head.source.consumer;
        return consumer;
    }

    void Feed(const std::uint8_t* bytes, std::size_t length) {
        const Bytes copy(bytes, bytes + length);  // the stand-in's buffer, not the router's
        domain_facility_payload_received(facility, copy.data(), copy.size());
    }

    // The Domain Manager's answer to the route's message `s` with `status` and no fixed part.
    // The program sends from node 0; the Domain Manager knows its node and answers there.
    void Answer(const Sent& s, std::uint16_t status) {
        std::uint8_t buffer[kDomainMessageCapacity];
        std::size_t length = 0;
        DomainMessageHead head = s.head;
        head.source.node = kProgramNode;
        ASSERT_EQ(BuildDomainResponse(buffer, sizeof(buffer), head, s.block, status, &length),
                  SdkError::SUCCESS);
        Feed(buffer, length);
    }

    DomainAddressing FromManager(std::uint8_t kind, std::uint16_t sequence) {
        DomainAddressing a;
        a.kind = kind;
        a.destination = {kProgramNode, Consumer()};
        a.source = {kManagerNode, 0};
        a.sequence = sequence;
        return a;
    }

    // A device update of browse `requestId` with `updateFlags`, naming `name` at `node` unless it
    // carries no record.
    void DeviceUpdate(std::uint32_t requestId, const std::string& name, std::uint32_t node,
                      std::uint16_t updateFlags = 0, bool record = true,
                      std::uint16_t services = kDeviceServiceConmon) {
        std::uint8_t buffer[kDomainMessageCapacity];
        DomainMessageBuilder b(buffer, sizeof(buffer));
        const DomainAddressing a = FromManager(kDomainKindRequest, 77);
        b.start(a.kind, a.destination, a.source);
        b.beginBlock(kDomainDeviceUpdate, a.sequence, 0, 0);
        DeviceRecordFields fields;
        fields.node = node;
        fields.name = name;
        fields.services = services;
        EncodeDeviceUpdateBody(b.writer(), requestId, updateFlags, record ? &fields : nullptr);
        b.setFixedLength(kDeviceUpdateFixedLength);
        std::size_t length = 0;
        ASSERT_EQ(b.finish(&length), SdkError::SUCCESS);
        Feed(buffer, length);
    }

    std::uint32_t BrowseId(const Sent& browse) {
        DomainBrowseSubscribeFields f;
        EXPECT_EQ(ReadDomainBrowseSubscribe(browse.block, &f), SdkError::SUCCESS);
        return f.requestId;
    }

    SdkError SendControl(PendingRequest** request, const char* name, std::uint8_t tag,
                         const DeliveryTimeout* timeout = nullptr) {
        const std::uint8_t body[12] = {tag};
        return conmon_client_send_control_message(client, &OnDone, request, name, 0xFFFF, kVornaE,
                                                  body, sizeof(body), timeout);
    }
    static void OnDone(ConMonClient* c, PendingRequest* request, SdkError result) {
        Self(c)->done.push_back({request, result});
    }
    SdkError ResultOf(PendingRequest* request) {
        for (const auto& d : done)
            if (d.first == request) return d.second;
        return SdkError::INTERRUPTED;  // not completed
    }

  public:
    FakeWallClock clock;
    DanteContext* context = nullptr;
    EventLoop* loop = nullptr;
    DomainFacility* facility = nullptr;
    ConMonClient* client = nullptr;
    int connected = 2;
    std::uint8_t domain[16];
    std::uint32_t flags = 2;
    std::vector<Bytes> sent;
    std::uint16_t consumer = 0;
    std::vector<std::pair<PendingRequest*, SdkError>> done;
};

TEST_F(ConMonDomainRoute, WaitingMessagesShareOneLookupAndGoOutInOrderWhenTheDeviceIsFound) {
    EXPECT_EQ(conmon_client_is_remote_ready(client), 1);
    EXPECT_EQ(conmon_client_max_body_size(client), 1320);
    PendingRequest* first = nullptr;
    PendingRequest* second = nullptr;
    ASSERT_EQ(SendControl(&first, "TKM1-A", 1), SdkError::SUCCESS);
    ASSERT_EQ(SendControl(&second, "TKM1-A", 2), SdkError::SUCCESS);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(sent.size(), 1u);  // one lookup, nothing for the device yet
    const Sent browse = At(0);
    EXPECT_EQ(browse.head.destination, (DomainEndpoint{kManagerNode, 0}));
    DomainBrowseSubscribeFields f;
    ASSERT_EQ(ReadDomainBrowseSubscribe(browse.block, &f), SdkError::SUCCESS);
    EXPECT_EQ(f.filterFlags, kBrowseFilterName);
    EXPECT_EQ(f.deviceName, "TKM1-A");
    EXPECT_EQ(std::memcmp(f.domainId, kDomain, 16), 0);
    EXPECT_EQ(f.requestId >> 16, Consumer());

    // The update names the device in other letter case; it is answered, then the pass sends.
    // A message submitted before that pass still goes out behind the two that waited.
    DeviceUpdate(f.requestId, "tkm1-a", kUnitNode);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(At(1).block.type, kDomainDeviceUpdate);
    EXPECT_EQ(At(1).head.kind, kDomainKindResponse);
    EXPECT_EQ(At(1).block.status, 0);
    PendingRequest* third = nullptr;
    ASSERT_EQ(SendControl(&third, "TKM1-A", 3), SdkError::SUCCESS);
    EXPECT_EQ(sent.size(), 2u);
    RunDue();
    const std::vector<Sent> controls = OfType(kDomainControlMessage);
    ASSERT_EQ(controls.size(), 3u);
    std::uint16_t conmonSequence[3];
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(controls[i].head.destination, (DomainEndpoint{kUnitNode, 0}));
        DomainCarriedMessage m;
        ASSERT_EQ(ReadDomainCarriedMessage(controls[i].block, &m), SdkError::SUCCESS);
        ASSERT_EQ(m.dataLength, 24 + 12);
        ConMonHead h;
        ASSERT_TRUE(DecodeConMonHead(m.data, m.dataLength, h));
        EXPECT_EQ(h.code, 0xFFFF);
        EXPECT_EQ(h.length, 36);
        EXPECT_EQ(std::memcmp(h.vendorId, kVornaE, 8), 0);
        EXPECT_EQ(m.data[24], i + 1);  // submission order
        conmonSequence[i] = h.sequence;
    }
    EXPECT_EQ(conmonSequence[1], conmonSequence[0] + 1);
    EXPECT_EQ(conmonSequence[2], conmonSequence[1] + 1);
    EXPECT_TRUE(done.empty());  // acceptance comes from the Domain Manager

    Answer(controls[0], 0);
    Answer(controls[1], 6);
    EXPECT_EQ(ResultOf(first), SdkError::SUCCESS);
    EXPECT_EQ(ResultOf(second), SdkError::POLICY);

    // The device is known now: the next message goes out at once.
    PendingRequest* fourth = nullptr;
    ASSERT_EQ(SendControl(&fourth, "Tkm1-A", 4), SdkError::SUCCESS);
    EXPECT_EQ(OfType(kDomainControlMessage).size(), 4u);
    EXPECT_EQ(OfType(kDomainBrowseSubscribe).size(), 1u);
}

// Domain Managers we did not write set flag bits of their own, 0x1 among them, in updates that
// carry the device: such an update names the device and never ends the lookup.
TEST_F(ConMonDomainRoute, AnUpdateCarryingTheDeviceNeverEndsTheLookupWhateverItsFlags) {
    int n = 0;
    for (const std::uint16_t updateFlags : {0x0001, 0x8000, 0xFFFF}) {
        SCOPED_TRACE(updateFlags);
        sent.clear();
        done.clear();
        const std::string name = "TKM1-Flags" + std::to_string(++n);
        PendingRequest* first = nullptr;
        ASSERT_EQ(SendControl(&first, name.c_str(), 1), SdkError::SUCCESS);
        const Sent browse = At(0);
        DeviceUpdate(BrowseId(browse), name, kUnitNode, updateFlags);
        ASSERT_EQ(At(1).block.type, kDomainDeviceUpdate);
        EXPECT_EQ(At(1).block.status, 0);
        RunDue();
        ASSERT_EQ(OfType(kDomainControlMessage).size(), 1u);
        EXPECT_EQ(OfType(kDomainControlMessage)[0].head.destination,
                  (DomainEndpoint{kUnitNode, 0}));
        EXPECT_TRUE(done.empty());  // neither failed nor ended: the acceptance is still to come
        // The lookup stands: the next message goes out at once, with no new browse.
        PendingRequest* second = nullptr;
        ASSERT_EQ(SendControl(&second, name.c_str(), 2), SdkError::SUCCESS);
        EXPECT_EQ(OfType(kDomainControlMessage).size(), 2u);
        EXPECT_EQ(OfType(kDomainBrowseSubscribe).size(), 1u);
        EXPECT_TRUE(OfType(kDomainBrowseCancel).empty());
    }
}

TEST_F(ConMonDomainRoute, AWaitingMessageFailsWithNotFoundAtItsDeadline) {
    const DeliveryTimeout halfSecond{0, 500000};
    struct {
        const DeliveryTimeout* timeout;
        std::int64_t deadlineMs;
    } cases[] = {{nullptr, 2000}, {&halfSecond, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deadlineMs);
        PendingRequest* request = nullptr;
        ASSERT_EQ(SendControl(&request, "TKM1-B", 1, c.timeout), SdkError::SUCCESS);
        Advance(c.deadlineMs - 1);
        EXPECT_EQ(ResultOf(request), SdkError::INTERRUPTED);
        Advance(1);
        EXPECT_EQ(ResultOf(request), SdkError::NOTFOUND);
        done.clear();
    }
    EXPECT_TRUE(OfType(kDomainControlMessage).empty());
}

// The transport frees the slot of a send it stopped waiting for; the message must not go out
// later, nor complete whatever request takes that slot next.
TEST_F(ConMonDomainRoute, AWaitingMessageGivenUpByItsCallerIsNeverSent) {
    PendingRequest* request = nullptr;
    ASSERT_EQ(SendControl(&request, "TKM1-F", 1), SdkError::SUCCESS);
    ASSERT_EQ(conmon_client_cancel_request(client, request), SdkError::SUCCESS);
    DeviceUpdate(BrowseId(OfType(kDomainBrowseSubscribe)[0]), "TKM1-F", kUnitNode);
    Advance(3000);
    EXPECT_TRUE(OfType(kDomainControlMessage).empty());
    EXPECT_TRUE(done.empty());
}

TEST_F(ConMonDomainRoute, ABodyAboveTheDomainLimitIsRefusedBeforeAnythingIsBuilt) {
    std::vector<std::uint8_t> body(1321, 0);
    EXPECT_EQ(conmon_client_send_control_message(client, &OnDone, nullptr, "TKM1-A", 0xFFFF,
                                                 kVornaE, body.data(), 1321, nullptr),
              SdkError::TRUNCATED);
    EXPECT_TRUE(sent.empty());
    PendingRequest* request = nullptr;
    EXPECT_EQ(conmon_client_send_control_message(client, &OnDone, &request, "TKM1-A", 0xFFFF,
                                                 kVornaE, body.data(), 1320, nullptr),
              SdkError::SUCCESS);
    // A name no Dante device can have would be cut to some other device's name.
    EXPECT_EQ(SendControl(&request, "a name longer than thirty-one characters", 1),
              SdkError::INVALIDPARAMETER);
}

// Every way a lookup ends completes its waiting message once, and cancels the browse only
// where it still runs.
TEST_F(ConMonDomainRoute, EveryEndOfALookupFailsItsWaitingMessages) {
    struct {
        const char* what;
        SdkError result;
        bool cancelled;
    } cases[] = {
        {"refused with status 2", SdkError::INVALIDPARAMETER, false},
        {"ended by the Domain Manager", SdkError::NOTFOUND, false},
        {"Domain Manager lost", SdkError::NOTFOUND, false},
        {"domain changing", SdkError::NOTFOUND, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        done.clear();
        connected = 2;
        PendingRequest* request = nullptr;
        ASSERT_EQ(SendControl(&request, "TKM1-C", 1), SdkError::SUCCESS);
        ASSERT_EQ(sent.size(), 1u);
        const Sent browse = At(0);
        const std::string what = c.what;
        if (what == "refused with status 2") {
            Answer(browse, 2);
        } else if (what == "ended by the Domain Manager") {
            DeviceUpdate(BrowseId(browse), "", 0, kDeviceUpdateEnded, false);
        } else if (what == "Domain Manager lost") {
            connected = 1;
            domain_facility_connected_changed(facility);
            EXPECT_EQ(conmon_client_is_remote_ready(client), 0);
        } else {
            domain[0] ^= 0xFF;
            domain_facility_current_domain_changed(facility);
        }
        EXPECT_EQ(ResultOf(request), c.result);
        EXPECT_EQ(done.size(), 1u);
        std::vector<Sent> cancels = OfType(kDomainBrowseCancel);
        ASSERT_EQ(cancels.size(), c.cancelled ? 1u : 0u);
        if (c.cancelled) {
            std::uint32_t id = 0;
            ASSERT_EQ(ReadDomainBrowseCancel(cancels[0].block, &id), SdkError::SUCCESS);
            EXPECT_EQ(id, BrowseId(browse));
        }
        Advance(3000);  // the deadline passes: nothing completes twice
        EXPECT_EQ(done.size(), 1u);
    }
}

TEST_F(ConMonDomainRoute, AChannelMessageIsAnsweredWithItsSequenceBeforeTheHandlerRuns) {
    static std::size_t sentWhenHandled;
    static std::string source;
    static std::vector<std::uint8_t> bodySeen;
    ASSERT_EQ(conmon_client_register_monitoring_messages(
                  client, &OnDone, nullptr, kChannelStatus, kChannelIndexRemote,
                  [](ConMonClient* c, std::uint16_t, std::uint16_t, const ConMonMessageView* m,
                     const std::uint8_t* body) {
                      sentWhenHandled = Self(c)->sent.size();
                      const char* name = conmon_client_get_message_source_name(c, m);
                      source = name ? name : "";
                      bodySeen.assign(body, body + m->bodyLength);
                  }),
              SdkError::SUCCESS);
    const Sent reg = At(0);
    DomainRegisterFields rf;
    ASSERT_EQ(ReadDomainRegister(reg.block, &rf), SdkError::SUCCESS);
    EXPECT_TRUE(rf.reg);
    EXPECT_EQ(rf.channelType, kChannelStatus);
    EXPECT_EQ(rf.index, 1);
    Answer(reg, 0);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].second, SdkError::SUCCESS);

    // A status message from the unit, carried with its device name.
    Bytes conmon(24 + 3, 0);
    ConMonHead h;
    h.code = 0xFFFF;
    h.length = 27;
    h.source.deviceId[7] = 9;
    std::memcpy(h.vendorId, kVornaE, 8);
    EncodeConMonHead(conmon.data(), h);
    conmon[24] = 0xAB;
    DomainCarriedMessage m;
    m.channelType = kChannelStatus;
    m.data = conmon.data();
    m.dataLength = 27;
    m.deviceName = "TKM1-A";
    std::uint8_t buffer[kDomainMessageCapacity];
    std::size_t length = 0;
    DomainAddressing a = FromManager(kDomainKindRequest, 5);
    a.source = {kUnitNode, 0};
    ASSERT_EQ(
        BuildDomainCarriedMessage(buffer, sizeof(buffer), kDomainChannelMessage, a, m, &length),
        SdkError::SUCCESS);
    const std::size_t before = sent.size();
    Feed(buffer, length);
    ASSERT_EQ(sent.size(), before + 1);
    const Sent answer = At(before);
    EXPECT_EQ(answer.head.kind, kDomainKindResponse);
    EXPECT_EQ(answer.head.destination, (DomainEndpoint{kUnitNode, 0}));
    EXPECT_EQ(answer.head.source, a.destination);
    EXPECT_EQ(answer.block.type, kDomainChannelMessage);
    EXPECT_EQ(answer.block.sequence, 5);
    EXPECT_EQ(answer.block.status, 0);
    EXPECT_EQ(sentWhenHandled, before + 1);  // answered before the handler ran
    EXPECT_EQ(source, "TKM1-A");
    EXPECT_EQ(bodySeen, (Bytes{0xAB, 0, 0}));

    // A response with sequence 0 is delivered without an answer.
    a.kind = kDomainKindResponse;
    a.sequence = 0;
    ASSERT_EQ(
        BuildDomainCarriedMessage(buffer, sizeof(buffer), kDomainChannelMessage, a, m, &length),
        SdkError::SUCCESS);
    sentWhenHandled = 0;
    Feed(buffer, length);
    EXPECT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sentWhenHandled, before + 1);
}

TEST_F(ConMonDomainRoute, SubscriptionRecordsFillTheirSlotOnlyWithinTheTable) {
    static std::vector<std::string> changed;
    changed.clear();
    conmon_client_set_subscriptions_changed_callback(
        client, [](ConMonClient*, std::size_t count, const ConMonSubscription* const* entries) {
            for (std::size_t i = 0; i < count; ++i) changed.push_back(entries[i]->deviceName);
        });
    ASSERT_EQ(conmon_client_subscribe(client, &OnDone, nullptr, kChannelStatus, "TKM1-A"),
              SdkError::SUCCESS);
    const Sent sub = At(0);
    DomainSubscribeFields sf;
    ASSERT_EQ(ReadDomainSubscribe(sub.block, &sf), SdkError::SUCCESS);
    EXPECT_EQ(sf.deviceName, "TKM1-A");
    EXPECT_EQ(sf.localAddress, 0xC0A80102u);

    // The subscribe response carries the record of slot 1: applied, then the request completes.
    DomainSubscriptionRecord r;
    r.slot = 1;
    r.channelType = kChannelStatus;
    r.deviceName = "TKM1-A";
    r.processId = 3;
    r.deviceId[0] = 0x42;
    std::uint8_t buffer[kDomainMessageCapacity];
    std::size_t length = 0;
    DomainAddressing a = FromManager(kDomainKindResponse, sub.block.sequence);
    ASSERT_EQ(
        BuildDomainSubscriptionRecord(buffer, sizeof(buffer), kDomainSubscribe, a, r, &length),
        SdkError::SUCCESS);
    Feed(buffer, length);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].second, SdkError::SUCCESS);
    EXPECT_EQ(changed, (std::vector<std::string>{"TKM1-A"}));
    const ConMonSubscription* table = conmon_client_subscriptions(client);
    EXPECT_TRUE(table[0].hasIdentity);
    EXPECT_EQ(table[0].identity.processId, 3);

    // Updates for slots 0 and 97 store nothing, and are answered all the same.
    for (std::uint16_t slot : {0, 97}) {
        SCOPED_TRACE(slot);
        r.slot = slot;
        r.deviceName = "TKM1-Z";
        a = FromManager(kDomainKindRequest, 40);
        ASSERT_EQ(BuildDomainSubscriptionRecord(buffer, sizeof(buffer), kDomainSubscriptionUpdate,
                                                a, r, &length),
                  SdkError::SUCCESS);
        const std::size_t before = sent.size();
        Feed(buffer, length);
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(At(before).block.status, 0);
    }
    EXPECT_EQ(changed.size(), 1u);
    for (std::size_t i = 1; i < kSubscriptionSlots; ++i) EXPECT_FALSE(table[i].inUse) << i;
}

TEST_F(ConMonDomainRoute, TheAnnouncementCarriesTheDomainOrZerosWithoutOne) {
    domain[0] = 0xE0;
    domain_facility_current_domain_changed(facility);
    std::memset(domain, 0xFF, sizeof(domain));  // the ad-hoc domain: no domain
    flags = 5;
    domain_facility_current_domain_changed(facility);
    const std::vector<Sent> announcements = OfType(kDomainAnnouncement);
    ASSERT_EQ(announcements.size(), 2u);
    std::uint8_t id[16];
    ASSERT_EQ(ReadDomainAnnouncement(announcements[0].block, id), SdkError::SUCCESS);
    EXPECT_EQ(id[0], 0xE0);
    EXPECT_EQ(std::memcmp(id + 1, kDomain + 1, 15), 0);
    ASSERT_EQ(ReadDomainAnnouncement(announcements[1].block, id), SdkError::SUCCESS);
    const std::uint8_t zeros[16] = {};
    EXPECT_EQ(std::memcmp(id, zeros, 16), 0);
    EXPECT_EQ(announcements[1].head.destination, (DomainEndpoint{kManagerNode, 0}));
    EXPECT_EQ(conmon_client_max_body_size(client), 1448);  // back on the ad hoc route
}

TEST_F(ConMonDomainRoute, LookupsMadeWithoutTheDomainManagerStartWhenItConnects) {
    connected = 1;
    domain_facility_connected_changed(facility);
    EXPECT_EQ(conmon_client_is_remote_ready(client), 0);
    PendingRequest* request = nullptr;
    ASSERT_EQ(SendControl(&request, "TKM1-D", 1), SdkError::SUCCESS);
    EXPECT_TRUE(sent.empty());
    connected = 2;
    domain_facility_connected_changed(facility);
    EXPECT_EQ(conmon_client_is_remote_ready(client), 1);
    ASSERT_EQ(OfType(kDomainBrowseSubscribe).size(), 1u);
    DeviceUpdate(BrowseId(OfType(kDomainBrowseSubscribe)[0]), "TKM1-D", kUnitNode);
    RunDue();
    ASSERT_EQ(OfType(kDomainControlMessage).size(), 1u);
    Answer(OfType(kDomainControlMessage)[0], 0);
    EXPECT_EQ(ResultOf(request), SdkError::SUCCESS);
}

// Where local DNS-SD is in use in a managed domain (mode 3 beside the Domain Manager, mode 1
// alone), a client is made and starts on the domain route; asking the Domain Manager whether it
// knows a device sends it nothing, and the owner may then take the local service instead.
TEST_F(ConMonDomainRoute, WhereBothRoutesReachDevicesTheClientAsksAndMayTakeTheLocalService) {
    for (const std::uint32_t mode : {3u, 1u}) {
        SCOPED_TRACE(mode);
        flags = mode;
        ClientConfig config;
        conmon_client_config_init(&config, "vendor_controller");
        ConMonClient* mixed = nullptr;
        ASSERT_EQ(conmon_client_new(context, &config, &mixed), SdkError::SUCCESS);
        conmon_client_set_context(mixed, this);
        EXPECT_TRUE(conmon_client_domain_mixed(mixed));
        EXPECT_STREQ(conmon_client_route_name(mixed), "the Domain Manager");
        EXPECT_EQ(conmon_client_max_body_size(mixed), 1320);
        sent.clear();
        done.clear();
        consumer = 0;  // the new client's

        // Known to the Domain Manager; then one it ends the lookup of; then one it keeps silent
        // about until the time-out.
        PendingRequest* known = nullptr;
        PendingRequest* ended = nullptr;
        PendingRequest* silent = nullptr;
        const DeliveryTimeout halfSecond{0, 500000};
        ASSERT_EQ(conmon_client_find_device(mixed, &OnDone, &known, "TKM1-Known", nullptr),
                  SdkError::SUCCESS);
        ASSERT_EQ(conmon_client_find_device(mixed, &OnDone, &ended, "TKM1-Ended", nullptr),
                  SdkError::SUCCESS);
        ASSERT_EQ(conmon_client_find_device(mixed, &OnDone, &silent, "TKM1-Silent", &halfSecond),
                  SdkError::SUCCESS);
        const std::vector<Sent> browses = OfType(kDomainBrowseSubscribe);
        ASSERT_EQ(browses.size(), 3u);
        DeviceUpdate(BrowseId(browses[0]), "TKM1-Known", kUnitNode);
        DeviceUpdate(BrowseId(browses[1]), "", 0, kDeviceUpdateEnded, false);
        RunDue();
        EXPECT_EQ(ResultOf(known), SdkError::SUCCESS);
        EXPECT_EQ(ResultOf(ended), SdkError::NOTFOUND);
        EXPECT_EQ(ResultOf(silent), SdkError::INTERRUPTED);  // not yet
        Advance(500);
        EXPECT_EQ(ResultOf(silent), SdkError::NOTFOUND);
        EXPECT_TRUE(OfType(kDomainControlMessage).empty());

        ASSERT_EQ(conmon_client_use_local_route(mixed, true), SdkError::SUCCESS);
        EXPECT_STREQ(conmon_client_route_name(mixed), "the local ConMon service");
        EXPECT_EQ(conmon_client_max_body_size(mixed), 1448);
        EXPECT_EQ(conmon_client_is_remote_ready(mixed), 0);  // the local service is not connected
        // Nothing goes to the Domain Manager now: the local service is asked (and is absent).
        const std::size_t before = sent.size();
        const std::uint8_t body[12] = {};
        EXPECT_EQ(conmon_client_send_control_message(mixed, &OnDone, nullptr, "TKM1-Ended", 0xFFFF,
                                                     kVornaE, body, sizeof(body), nullptr),
                  SdkError::NOTCONN);
        EXPECT_EQ(sent.size(), before);
        // A new domain starts on the Domain Manager again.
        domain[1] ^= 0xFF;
        domain_facility_current_domain_changed(facility);
        EXPECT_STREQ(conmon_client_route_name(mixed), "the Domain Manager");
        conmon_client_delete(mixed);
        domain[1] ^= 0xFF;
    }
    // With the Domain Manager alone there is nothing to choose.
    flags = 2;
    domain_facility_current_domain_changed(facility);
    EXPECT_FALSE(conmon_client_domain_mixed(client));
    EXPECT_EQ(conmon_client_use_local_route(client, true), SdkError::INVALIDSTATE);
    EXPECT_STREQ(conmon_client_route_name(client), "the Domain Manager");
}

// Whatever the Domain Manager sends, the route reads only inside the message.
TEST_F(ConMonDomainRoute, MutatedMessagesFromTheDomainManagerAreReadSafely) {
    EXPECT_EQ(conmon_client_register_monitoring_messages(
                  client, &OnDone, nullptr, kChannelStatus, kChannelIndexRemote,
                  [](ConMonClient*, std::uint16_t, std::uint16_t, const ConMonMessageView* m,
                     const std::uint8_t* body) {
                      static volatile std::uint32_t sum = 0;
                      for (std::size_t i = 0; i < m->bodyLength; ++i) sum = sum + body[i];
                  }),
              SdkError::SUCCESS);
    PendingRequest* request = nullptr;
    ASSERT_EQ(SendControl(&request, "TKM1-E", 1), SdkError::SUCCESS);
    const std::uint32_t browseId = BrowseId(OfType(kDomainBrowseSubscribe)[0]);
    std::vector<FuzzBytes> seeds;
    std::uint8_t buffer[kDomainMessageCapacity];
    std::size_t length = 0;
    Bytes conmon(30, 0x11);
    DomainCarriedMessage m;
    m.channelType = kChannelStatus;
    m.data = conmon.data();
    m.dataLength = 30;
    m.deviceName = "TKM1-E";
    EXPECT_EQ(BuildDomainCarriedMessage(buffer, sizeof(buffer), kDomainChannelMessage,
                                        FromManager(kDomainKindRequest, 9), m, &length),
              SdkError::SUCCESS);
    seeds.emplace_back(buffer, buffer + length);
    DomainSubscriptionRecord r;
    r.slot = 2;
    r.deviceName = "TKM1-E";
    EXPECT_EQ(BuildDomainSubscriptionRecord(buffer, sizeof(buffer), kDomainSubscriptionUpdate,
                                            FromManager(kDomainKindRequest, 10), r, &length),
              SdkError::SUCCESS);
    seeds.emplace_back(buffer, buffer + length);
    sent.clear();
    DeviceUpdate(browseId, "TKM1-E", kUnitNode);
    RunDue();
    Answer(OfType(kDomainControlMessage)[0], 0);
    EXPECT_EQ(ResultOf(request), SdkError::SUCCESS);
    // The update as the stand-in fed it (the route answered it with the same head, crosswise).
    DomainMessageBuilder b(buffer, sizeof(buffer));
    const DomainAddressing a = FromManager(kDomainKindRequest, 77);
    b.start(a.kind, a.destination, a.source);
    b.beginBlock(kDomainDeviceUpdate, a.sequence, 0, 0);
    DeviceRecordFields fields;
    fields.node = kUnitNode;
    fields.name = "TKM1-E";
    fields.services = kDeviceServiceConmon;
    fields.txt[1] = DeviceTxt({"mf=VornaE", "model=_0000000000000008"});
    EncodeDeviceUpdateBody(b.writer(), browseId, 0, &fields);
    b.setFixedLength(kDeviceUpdateFixedLength);
    ASSERT_EQ(b.finish(&length), SdkError::SUCCESS);
    seeds.emplace_back(buffer, buffer + length);
    std::size_t answered = 0;  // messages the route read far enough to answer
    const std::size_t runs = ReplayMutations(seeds, 700, [&](const FuzzBytes& bytes) {
        domain_facility_payload_received(facility, bytes.data(), bytes.size());
        RunDue();
        answered += sent.empty() ? 0 : 1;
        sent.clear();
    });
    EXPECT_GT(runs, 2100u);
    EXPECT_GT(answered, 300u);
}

// A lookup's answer must name the very device asked for: a name that only begins like it, or
// that it only begins like, is another unit, and nothing may go to it. Letter case alone does
// not make another device.
TEST_F(ConMonDomainRoute, ALookupIsAnsweredOnlyByItsOwnNameInAnyLetterCase) {
    const struct {
        const char* asked;
        const char* answered;
        bool sent;
    } cases[] = {
        {"TKM1-AB", "TKM1-A", false},
        {"TKM1-C", "TKM1-CD", false},
        {"TKM1-G", "tkm1-g", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        sent.clear();
        PendingRequest* request = nullptr;
        ASSERT_EQ(SendControl(&request, c.asked, 1), SdkError::SUCCESS);
        DeviceUpdate(BrowseId(OfType(kDomainBrowseSubscribe).at(0)), c.answered, kUnitNode);
        RunDue();
        EXPECT_EQ(OfType(kDomainControlMessage).size(), c.sent ? 1u : 0u);
    }
}

// A device that drops out of the domain (a record without services: an update without its
// ConMon service) and comes back at another node: the messages for it wait meanwhile and then
// go to the new node, never to the old one.
TEST_F(ConMonDomainRoute, MessagesWaitForADeviceThatWentAwayAndGoToItsNewNode) {
    constexpr std::uint32_t kNewNode = 0x0A0B0C99;
    PendingRequest* first = nullptr;
    ASSERT_EQ(SendControl(&first, "TKM1-H", 1), SdkError::SUCCESS);
    const std::uint32_t browseId = BrowseId(OfType(kDomainBrowseSubscribe).at(0));
    DeviceUpdate(browseId, "TKM1-H", kUnitNode);
    RunDue();
    ASSERT_EQ(OfType(kDomainControlMessage).size(), 1u);

    DeviceUpdate(browseId, "TKM1-H", kUnitNode, 0, true, 0);  // gone: no services
    PendingRequest* second = nullptr;
    ASSERT_EQ(SendControl(&second, "TKM1-H", 2), SdkError::SUCCESS);
    Advance(500);
    EXPECT_EQ(OfType(kDomainControlMessage).size(), 1u) << "sent to a device that is away";
    EXPECT_EQ(ResultOf(second), SdkError::INTERRUPTED);

    DeviceUpdate(browseId, "TKM1-H", kNewNode);
    RunDue();
    const std::vector<Sent> controls = OfType(kDomainControlMessage);
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[1].head.destination, (DomainEndpoint{kNewNode, 0}));
    DomainCarriedMessage m;
    ASSERT_EQ(ReadDomainCarriedMessage(controls[1].block, &m), SdkError::SUCCESS);
    EXPECT_EQ(m.data[24], 2);
}

// A waiting message's entry has no sequence number yet (0): a stray answer carrying 0 must not
// complete it, or the caller would take a message that never went out for delivered.
TEST_F(ConMonDomainRoute, AStrayAnswerWithSequenceZeroCompletesNothing) {
    PendingRequest* waiting = nullptr;
    ASSERT_EQ(SendControl(&waiting, "TKM1-J", 1), SdkError::SUCCESS);
    ASSERT_TRUE(OfType(kDomainControlMessage).empty());
    for (const std::uint16_t type :
         {std::uint16_t{kDomainControlMessage}, std::uint16_t{kDomainRegister},
          std::uint16_t{kDomainSubscribe}}) {
        SCOPED_TRACE(type);
        std::uint8_t buffer[kDomainMessageCapacity];
        DomainMessageBuilder b(buffer, sizeof(buffer));
        const DomainAddressing a = FromManager(kDomainKindResponse, 0);
        b.start(a.kind, a.destination, a.source);
        b.beginBlock(type, 0, 0, 0);
        std::size_t length = 0;
        ASSERT_EQ(b.finish(&length), SdkError::SUCCESS);
        Feed(buffer, length);
        RunDue();
        EXPECT_EQ(ResultOf(waiting), SdkError::INTERRUPTED) << "completed by a stray answer";
    }
    // Its own delivery still completes it.
    DeviceUpdate(BrowseId(OfType(kDomainBrowseSubscribe).at(0)), "TKM1-J", kUnitNode);
    RunDue();
    Answer(OfType(kDomainControlMessage).at(0), 0);
    EXPECT_EQ(ResultOf(waiting), SdkError::SUCCESS);
}

}  // namespace
