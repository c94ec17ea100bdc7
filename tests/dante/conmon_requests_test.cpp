// Requests of a ConMon client through the simulated local service, the unit's answers coming
// back as status messages, and the events and subscription records the client applies.
#include "bootloader/session/boot_command.h"
#include "bootloader/session/frame_codec.h"
#include "conmon_test_support.h"
#include "dante/transport/transport_frame.h"
#include "sim/unit/simulated_unit.h"
#include "tests/support/read_boot_info_body.h"

namespace {

// Each identity is an 8-byte device id plus a process id. Unit A is hosted by the service from
// SetUp on; the stranger is not hosted at first.
const DeviceIdentity kUnitA{{0x00, 0x1D, 0xC1, 0x00, 0x00, 0x00, 0x00, 0xA1}, 0x0A01};
const DeviceIdentity kStranger{{0x00, 0x1D, 0xC1, 0x00, 0x00, 0x00, 0x00, 0xEE}, 0x0E01};

// What a status handler saw.
struct Seen {
    std::uint16_t type, index;
    std::string source;  // "<none>" when the client could not tell
    // A copy of the status message's body, bodyLength bytes long.
    Bytes body;
};

class Requests : public ConMonHarness {
  protected:
    void SetUp() override {
        ConMonHarness::SetUp();
        // Each test starts connected, with unit A hosted under the name TKM1-A.
        unit = std::make_shared<SimulatedUnit>();
        service->addUnit("TKM1-A", kUnitA, unit);
        Connect();
    }

    static void OnMessage(ConMonClient* c, std::uint16_t type, std::uint16_t index,
                          const ConMonMessageView* m, const std::uint8_t* body) {
        const char* source = conmon_client_get_message_source_name(c, m);
        static_cast<Requests*>(Self(c))->seen.push_back(
            {type, index, source ? source : "<none>", Bytes(body, body + m->bodyLength)});
    }

    // The register and the subscribe are both sent before pumping, and the helper waits for both
    // to succeed. Completions are then cleared, so a test counts only its own.
    void RegisterAndSubscribe(const char* name) {
        ASSERT_EQ(conmon_client_register_monitoring_messages(client, OnComplete, nullptr,
                                                             kChannelStatus, 1, OnMessage),
                  SdkError::SUCCESS);
        ASSERT_EQ(conmon_client_subscribe(client, OnComplete, nullptr, kChannelStatus, name),
                  SdkError::SUCCESS);
        ASSERT_TRUE(PumpUntil([&] { return completions.size() == 2; }));
        EXPECT_EQ(completions[0].second, SdkError::SUCCESS);
        EXPECT_EQ(completions[1].second, SdkError::SUCCESS);
        completions.clear();
    }

    // A Channel Message (or, with a source name, a Named Channel Message) on status/remote
    // whose ConMon message comes from `from`.
    Bytes StatusEvent(const DeviceIdentity& from, const char* sourceName = nullptr,
                      std::uint16_t type = kChannelStatus, std::uint16_t index = 1) {
        // The ConMon message is a head plus four zero bytes. Its length field covers all of it,
        // its source is `from`, and its vendor id is kVornaE.
        std::uint8_t message[kConMonHeadSize + 4] = {};
        ConMonHead head;
        head.length = sizeof(message);
        head.source = from;
        std::memcpy(head.vendorId, kVornaE, 8);
        EncodeConMonHead(message, head);
        Bytes out(kLocalBufferSize);
        // Built with version 0x1503, the version the client sends in its first Connect.
        out.resize(BuildChannelMessageEvent(out.data(), 0x1503, type, index, 0, sourceName, message,
                                            sizeof(message)));
        return out;
    }

    // Makes the service silent and returns the sequence number of each request sent meanwhile.
    void Silence() {
        ConMonServiceFaults faults;
        faults.silent = true;
        service->setFaults(faults);
    }
    // Settles first so the request has reached the service, then reads the little-endian sequence
    // at bytes 4 and 5 of the latest one with that opcode.
    std::uint16_t LastSequence(std::uint16_t opcode) {
        Settle();
        Bytes m = ReceivedWith(opcode).back();
        return static_cast<std::uint16_t>(m[4] | m[5] << 8);
    }
    // A response of just a header, with the given sequence, opcode and kind. The silenced service
    // answers nothing itself, so this is the only answer the open request gets.
    void InjectResponse(std::uint16_t sequence, std::uint16_t opcode, std::uint16_t kind) {
        Bytes response(kLocalHeaderSize);
        BuildStatusResponse(response.data(), 0x1503, sequence, opcode, kind);
        service->sendToClients(response);
        Settle();
    }

    std::shared_ptr<SimulatedUnit> unit;
    std::vector<Seen> seen;
};

TEST_F(Requests, ControlMessageReachesTheUnitAndItsAnswerComesBackAsAStatusMessage) {
    RegisterAndSubscribe("TKM1-A");
    // Subscribing to a hosted name fills the entry with that unit's identity.
    const ConMonSubscription& entry = conmon_client_subscriptions(client)[0];
    ASSERT_TRUE(entry.inUse);
    EXPECT_TRUE(entry.hasIdentity);
    EXPECT_EQ(entry.identity, kUnitA);

    const std::vector<std::uint8_t> body = ReadBootInfoBody(0);
    DeliveryTimeout timeout{0, 500000};
    // The service finds the unit without regard to letter case.
    ASSERT_EQ(conmon_client_send_control_message(client, OnComplete, nullptr, "tkm1-a", 0xFFFF,
                                                 kVornaE, body.data(),
                                                 static_cast<std::uint16_t>(body.size()), &timeout),
              SdkError::SUCCESS);
    // The unit's answer returns as a status message on index 1. Its body decodes as a transport
    // frame whose payload is a complete frame beginning with ReadBootInfo.
    ASSERT_TRUE(PumpUntil([&] { return !completions.empty() && !seen.empty(); }));
    EXPECT_EQ(completions[0].second, SdkError::SUCCESS);
    EXPECT_EQ(seen[0].type, kChannelStatus);
    EXPECT_EQ(seen[0].index, 1);
    EXPECT_EQ(seen[0].source, "TKM1-A");
    TransportFrameView answer;
    ASSERT_TRUE(DecodeTransportFrame(seen[0].body.data(), seen[0].body.size(), &answer));
    FrameDecoder decoder;
    decoder.feedReceived(answer.payload, answer.payloadLength);
    ASSERT_TRUE(decoder.frameComplete);
    EXPECT_EQ(decoder.rxFrame[0], ReadBootInfo);
    // Exactly one frame reached the simulated unit.
    EXPECT_EQ(unit->stats().framesReceived, 1u);
}

TEST_F(Requests, ControlMessageToAnUnknownDeviceIsRefusedWithNotFound) {
    std::uint8_t body[12] = {};
    ASSERT_EQ(conmon_client_send_control_message(client, OnComplete, nullptr, "TKM1-Z", 0xFFFF,
                                                 kVornaE, body, 12, nullptr),
              SdkError::SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return !completions.empty(); }));
    // The call itself is accepted; NOTFOUND arrives only as the service's completion for the
    // unknown name.
    EXPECT_EQ(completions[0].second, SdkError::NOTFOUND);
}

TEST_F(Requests, MessageForASlotWithoutHandlerIsDroppedSilently) {
    RegisterAndSubscribe("TKM1-A");
    std::size_t lines = logLines.size();
    // Three events go out. Index 0 and the broadcast type have no registered handler and are
    // dropped with no log line; only the status event on index 1 reaches OnMessage.
    service->sendToClients(
        StatusEvent(kUnitA, nullptr, kChannelStatus, 0));  // local index: no handler
    service->sendToClients(StatusEvent(kUnitA, nullptr, kChannelBroadcast, 1));
    service->sendToClients(StatusEvent(kUnitA));
    Settle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].index, 1);
    EXPECT_EQ(logLines.size(), lines);
}

struct SourceCase {
    const char* name;
    const char* subscribeTo;  // "TKM1-A" is hosted; other names have no identity yet
    DeviceIdentity from;
    const char* namedBy;  // Named Channel Message with this name, or null
    const char* expected;
};

class SourceName : public Requests, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourceName, FollowsIdentityThenTheNamedEvent) {
    // The cases show the order. A subscribed identity matched by device id, whatever the process,
    // or the client's own identity wins. Otherwise a non-empty name from a Named Channel Message
    // is used, and otherwise there is no name.
    const SourceCase& p = GetParam();
    RegisterAndSubscribe(p.subscribeTo);
    service->sendToClients(StatusEvent(p.from, p.namedBy));
    Settle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].source, p.expected);
}

// The client's own identity, named after the host's device name.
const DeviceIdentity kHost{{0x00, 0x1D, 0xC1, 0xFF, 0xFE, 0x00, 0x00, 0x01}, 0x0101};
// Same device id as unit A, another process: still unit A.
const DeviceIdentity kUnitAOtherProcess{{0x00, 0x1D, 0xC1, 0x00, 0x00, 0x00, 0x00, 0xA1}, 0x7777};

INSTANTIATE_TEST_SUITE_P(
    Rules, SourceName,
    ::testing::Values(
        SourceCase{"SubscribedIdentity", "TKM1-A", kUnitA, nullptr, "TKM1-A"},
        SourceCase{"DeviceIdOnly", "TKM1-A", kUnitAOtherProcess, nullptr, "TKM1-A"},
        SourceCase{"OwnIdentity", "TKM1-A", kHost, nullptr, "reflasher-host"},
        SourceCase{"SubscribedByNameButIdentityNotReported", "TKM1-Q", kStranger, nullptr,
                   "<none>"},
        SourceCase{"NamedEventWithoutSubscription", "TKM1-A", kStranger, "TKM1-Q", "TKM1-Q"},
        SourceCase{"NamedEventWithEmptyName", "TKM1-A", kStranger, "", "<none>"},
        SourceCase{"SubscriptionWinsOverNamedEvent", "TKM1-A", kUnitA, "other", "TKM1-A"}),
    [](const auto& row) { return std::string(row.param.name); });

// Metering and serial lie outside the configured channel mask, so the calls fail locally with
// NOTINITIALISED, log it, and leave the service's received count unchanged.
TEST_F(Requests, ChannelTypesOutsideTheMaskAreNotInitialisedAndSendNothing) {
    Settle();
    std::uint32_t before = service->stats().received;
    EXPECT_EQ(conmon_client_register_monitoring_messages(client, OnComplete, nullptr,
                                                         kChannelMetering, 1, OnMessage),
              SdkError::NOTINITIALISED);
    EXPECT_EQ(conmon_client_subscribe(client, OnComplete, nullptr, kChannelMetering, "TKM1-A"),
              SdkError::NOTINITIALISED);
    EXPECT_EQ(conmon_client_register_monitoring_messages(client, OnComplete, nullptr,
                                                         kChannelSerial, 1, OnMessage),
              SdkError::NOTINITIALISED);
    EXPECT_TRUE(Logged("conmon_client_register_monitoring_messages: not initialised"));
    Settle();
    EXPECT_EQ(service->stats().received, before);
}

struct BodyCase {
    const char* name;
    const char* vendor;
    std::uint16_t length;
    SdkError result;
};

class BodyLimit : public Requests, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BodyLimit, DecidesBeforeAnythingIsSent) {
    const BodyCase& p = GetParam();
    std::uint8_t vendor[8] = {};
    // The vendor name is copied into eight zeroed bytes, so the shorter name is padded with zeros.
    std::memcpy(vendor, p.vendor, std::strlen(p.vendor));
    std::vector<std::uint8_t> body(p.length, 0x5A);
    Settle();
    // The count is taken after Settle, so only a message sent by this call can raise it.
    std::uint32_t before = service->stats().received;
    EXPECT_EQ(conmon_client_send_control_message(client, OnComplete, nullptr, "TKM1-A", 0xFFFF,
                                                 vendor, body.data(), p.length, nullptr),
              p.result);
    Settle();
    std::vector<Bytes> sent = ReceivedWith(kOpSendMessage);
    if (p.result == SdkError::SUCCESS) {
        ASSERT_EQ(service->stats().received, before + 1);
        // An accepted message goes out as 76 bytes plus the body.
        EXPECT_EQ(sent.back().size(), 76u + p.length);
    } else {
        EXPECT_EQ(service->stats().received, before);
    }
}

// Under kVornaE, 1448 is the largest body accepted and one more byte gives TRUNCATED, while an
// empty body passes. Under the second vendor name a body of 7 is refused with MSGSIZE and 8
// passes.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyLimit,
    ::testing::Values(BodyCase{"Largest", "VornaE", 1448, SdkError::SUCCESS},
                      BodyCase{"OneTooMany", "VornaE", 1449, SdkError::TRUNCATED},
                      BodyCase{"Empty", "VornaE", 0, SdkError::SUCCESS},
                      BodyCase{"AudinateSeven", "Audinate", 7, SdkError::MSGSIZE},
                      BodyCase{"AudinateEight", "Audinate", 8, SdkError::SUCCESS}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Requests, EleventhOutstandingRequestIsNoBuffersUntilOneCompletes) {
    // Ten requests stay outstanding in the silenced service. The eleventh is refused with NOBUFS
    // and sends nothing.
    Silence();
    std::uint8_t body[12] = {};
    PendingRequest* first = nullptr;
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(conmon_client_send_control_message(client, OnComplete, i == 0 ? &first : nullptr,
                                                     "TKM1-A", 0xFFFF, kVornaE, body, 12, nullptr),
                  SdkError::SUCCESS);
    Settle();
    std::uint32_t sent = service->stats().received;
    EXPECT_EQ(conmon_client_send_control_message(client, OnComplete, nullptr, "TKM1-A", 0xFFFF,
                                                 kVornaE, body, 12, nullptr),
              SdkError::NOBUFS);
    Settle();
    EXPECT_EQ(service->stats().received, sent);  // nothing went out
    // The first Send's sequence, little-endian at bytes 4 and 5.
    std::uint16_t firstSequence = static_cast<std::uint16_t>(
        ReceivedWith(kOpSendMessage)[0][4] | ReceivedWith(kOpSendMessage)[0][5] << 8);
    // Answering it frees a slot. Its completion carries the pointer passed as context with the
    // first request, and a new request is then accepted.
    InjectResponse(firstSequence, kOpSendMessage, kLocalResponse);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].first, first);
    EXPECT_EQ(conmon_client_send_control_message(client, OnComplete, nullptr, "TKM1-A", 0xFFFF,
                                                 kVornaE, body, 12, nullptr),
              SdkError::SUCCESS);
}

// The slots are taken round from the last one taken: the newest one, freed, must be found
// again after a search past every other (all of them still taken).
TEST_F(Requests, EveryOneOfTheTenSlotsIsUsableAgainTheNewestToo) {
    Silence();
    std::uint8_t body[12] = {};
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(conmon_client_send_control_message(client, OnComplete, nullptr, "TKM1-A", 0xFFFF,
                                                     kVornaE, body, 12, nullptr),
                  SdkError::SUCCESS)
            << "slot " << i + 1;
    Settle();
    const std::vector<Bytes> sends = ReceivedWith(kOpSendMessage);
    ASSERT_EQ(sends.size(), 10u);
    // The tenth send took the most recent slot. Only that slot is freed, so the next send must
    // search past the nine still-taken slots to reach it.
    const std::uint16_t newest = static_cast<std::uint16_t>(sends[9][4] | sends[9][5] << 8);
    InjectResponse(newest, kOpSendMessage, kLocalResponse);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(conmon_client_send_control_message(client, OnComplete, nullptr, "TKM1-A", 0xFFFF,
                                                 kVornaE, body, 12, nullptr),
              SdkError::SUCCESS);
    Settle();
    EXPECT_EQ(ReceivedWith(kOpSendMessage).size(), 11u);
}

struct StatusCase {
    const char* name;
    std::uint16_t kind;
    SdkError result;
};

class ResponseStatus : public Requests, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ResponseStatus, CompletesWithItsSdkError) {
    Silence();
    ASSERT_EQ(conmon_client_register_monitoring_messages(client, OnComplete, nullptr,
                                                         kChannelStatus, 1, OnMessage),
              SdkError::SUCCESS);
    // The Register stays open in the silenced service, and the kind of the injected response alone
    // decides the completion result.
    InjectResponse(LastSequence(kOpRegister), kOpRegister, GetParam().kind);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].second, GetParam().result);
}

// Each kind listed here maps to its own SdkError. Kind 14 and 0x0FFF get SYSTEM, as internal error
// 8 does.
INSTANTIATE_TEST_SUITE_P(Statuses, ResponseStatus,
                         ::testing::Values(StatusCase{"Response", 1, SdkError::SUCCESS},
                                           StatusCase{"InvalidVersion", 3, SdkError::VERSION},
                                           StatusCase{"InvalidData", 7, SdkError::INVALIDDATA},
                                           StatusCase{"InternalError", 8, SdkError::SYSTEM},
                                           StatusCase{"InvalidState", 11, SdkError::INVALIDSTATE},
                                           StatusCase{"NotFound", 13, SdkError::NOTFOUND},
                                           StatusCase{"Unnamed14", 14, SdkError::SYSTEM},
                                           StatusCase{"Kind0FFF", 0x0FFF, SdkError::SYSTEM}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Requests, ResponsesThatMatchNothingOrAnotherOpcodeAreLogged) {
    Silence();
    ASSERT_EQ(conmon_client_register_monitoring_messages(client, OnComplete, nullptr,
                                                         kChannelStatus, 1, OnMessage),
              SdkError::SUCCESS);
    std::uint16_t sequence = LastSequence(kOpRegister);
    // A sequence 100 past the open one matches no request: nothing completes and the response is
    // logged as unhandled.
    InjectResponse(static_cast<std::uint16_t>(sequence + 100), kOpRegister, kLocalResponse);
    EXPECT_TRUE(completions.empty());
    EXPECT_TRUE(Logged("process_local_message: Unhandled response seqnum="));
    // The right sequence with the Subscribe opcode still completes the open Register, as
    // INVALIDDATA, and the mismatch of opcodes is logged.
    InjectResponse(sequence, kOpSubscribe, kLocalResponse);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].second, SdkError::INVALIDDATA);
    EXPECT_TRUE(Logged("has opcode 0x0310, expected 0x0300"));
}

TEST_F(Requests, EventsReachTheirCallbacksOnlyWhenSomethingChanged) {
    struct Counts {
        int networks = 0, names = 0;
    };
    // The callbacks capture nothing, so they reach the counts through a static that each run
    // resets.
    static Counts counts;
    counts = {};
    conmon_client_set_networks_changed_callback(client, [](ConMonClient*) { ++counts.networks; });
    conmon_client_set_dante_device_name_changed_callback(client,
                                                         [](ConMonClient*) { ++counts.names; });
    LocalNetwork net;
    net.interfaceIndex = 1;
    net.mac[0] = 0x42;
    // Each change is pushed twice. The repeat equals the state already held, so each callback
    // fires once.
    service->pushNetworksChanged({net});
    service->pushNetworksChanged({net});
    service->pushDeviceNameChanged("studio-pc");
    service->pushDeviceNameChanged("studio-pc");
    Settle();
    EXPECT_EQ(counts.networks, 1);
    EXPECT_EQ(counts.names, 1);
    EXPECT_STREQ(conmon_client_get_dante_device_name(client), "studio-pc");
    EXPECT_EQ(conmon_client_get_networks(client)->networks[0].mac[0], 0x42);
}

TEST_F(Requests, NetworkOnNoInterfaceOfThisComputerIsLogged) {
    LocalNetwork missing;
    // An index the test expects no local interface to have. The network is still stored, and the
    // failure to set up interfaces is logged.
    missing.interfaceIndex = 999999;
    service->pushNetworksChanged({missing});
    Settle();
    EXPECT_EQ(conmon_client_get_networks(client)->networks[0].interfaceIndex, 999999u);
    EXPECT_TRUE(Logged("conmon_client_handle_local_event_message: Error initialising interfaces:"));
}

TEST_F(Requests, SubscriptionsChangedGivesTheIdentityOfADeviceThatAppearsLater) {
    // Static for the same reason as the counts above: the callback captures nothing.
    static std::vector<std::string> changed;
    changed.clear();
    conmon_client_set_subscriptions_changed_callback(
        client, [](ConMonClient*, std::size_t count, const ConMonSubscription* const* entries) {
            for (std::size_t i = 0; i < count; ++i) changed.push_back(entries[i]->deviceName);
        });
    // TKM1-B is not hosted at subscribe time, so its entry is reported once, without an identity.
    RegisterAndSubscribe("TKM1-B");
    EXPECT_EQ(changed, (std::vector<std::string>{"TKM1-B"}));
    EXPECT_FALSE(conmon_client_subscriptions(client)[0].hasIdentity);
    // Adding the unit later reports the same entry again, now with kStranger's identity.
    service->addUnit("TKM1-B", kStranger, std::make_shared<SimulatedUnit>());
    Settle();
    EXPECT_EQ(changed, (std::vector<std::string>{"TKM1-B", "TKM1-B"}));
    EXPECT_TRUE(conmon_client_subscriptions(client)[0].hasIdentity);
    EXPECT_EQ(conmon_client_subscriptions(client)[0].identity, kStranger);
}

TEST_F(Requests, DomainReportsChooseTheRouteAndTheBodyLimit) {
    // Three domain reports: all zero bytes, a first byte of 0x42, and all 0xFF. They leave the
    // domain unknown, set a managed domain, and go back to none.
    std::uint8_t unknown[16] = {};
    std::uint8_t domain[16] = {0x42};
    std::uint8_t none[16];
    std::memset(none, 0xFF, sizeof(none));
    std::vector<std::uint8_t> body(1321, 0);
    eventFlags.clear();

    conmon_client_domain_changed(client, 1, unknown);  // domain not yet known
    // While the domain is unknown the remote side is not ready, and both kinds of remote request
    // are refused locally with INVALIDSTATE.
    EXPECT_EQ(conmon_client_is_remote_ready(client), 0);
    EXPECT_EQ(eventFlags.back(), kEventDomainChanged | kEventRemoteReadyChanged);
    EXPECT_EQ(conmon_client_send_control_message(client, OnComplete, nullptr, "TKM1-A", 0xFFFF,
                                                 kVornaE, body.data(), 12, nullptr),
              SdkError::INVALIDSTATE);
    EXPECT_EQ(conmon_client_register_monitoring_messages(client, OnComplete, nullptr,
                                                         kChannelStatus, 1, OnMessage),
              SdkError::INVALIDSTATE);

    conmon_client_domain_changed(client, 2, domain);  // a managed domain: the smaller body limit
    // In the managed domain the limit drops from 1448 to 1320, so a 1321-byte body is TRUNCATED;
    // after the return to no domain the same body succeeds.
    EXPECT_EQ(conmon_client_max_body_size(client), 1320);
    EXPECT_TRUE(eventFlags.back() & kEventMaxBodySizeChanged);
    EXPECT_EQ(conmon_client_send_control_message(client, OnComplete, nullptr, "TKM1-A", 0xFFFF,
                                                 kVornaE, body.data(), 1321, nullptr),
              SdkError::TRUNCATED);
    EXPECT_EQ(conmon_client_send_control_message(client, OnComplete, nullptr, "", 0xFFFF, kVornaE,
                                                 body.data(), 12, nullptr),
              SdkError::INVALIDSTATE);  // to itself, in a managed domain

    conmon_client_domain_changed(client, 1, none);  // back to no domain
    EXPECT_EQ(conmon_client_max_body_size(client), 1448);
    EXPECT_EQ(conmon_client_is_remote_ready(client), 1);
    EXPECT_EQ(conmon_client_send_control_message(client, OnComplete, nullptr, "TKM1-A", 0xFFFF,
                                                 kVornaE, body.data(), 1321, nullptr),
              SdkError::SUCCESS);
}

TEST(ConMonClientNew, RefusesWithoutContextOrConfig) {
    ClientConfig config;
    conmon_client_config_init(&config, "a name longer than the thirty-one characters of the field");
    // config_init cuts the name to 31 characters and sets mask 0x15D and version 0x1503.
    EXPECT_EQ(std::strlen(config.name), 31u);
    EXPECT_EQ(config.channelMask, 0x15Du);
    EXPECT_EQ(config.protocolVersion, 0x1503);
    // The dummy non-null value shows that a refused call sets the out pointer to null.
    ConMonClient* client = reinterpret_cast<ConMonClient*>(1);
    EXPECT_EQ(conmon_client_new(nullptr, &config, &client), SdkError::INVALIDPARAMETER);
    EXPECT_EQ(client, nullptr);
    DanteContext* context = nullptr;
    ASSERT_EQ(dante_context_new(&context), SdkError::SUCCESS);
    // A valid context with a null config is refused as well. With both given, the new client
    // starts in NO_CONNECTION.
    EXPECT_EQ(conmon_client_new(context, nullptr, &client), SdkError::INVALIDPARAMETER);
    ASSERT_EQ(conmon_client_new(context, &config, &client), SdkError::SUCCESS);
    EXPECT_EQ(conmon_client_state(client), NO_CONNECTION);
    conmon_client_delete(client);  // never connected: nothing to say goodbye to
    dante_context_delete(context);
}

}  // namespace
