// What the simulated ConMon service does with each request, and how unit answers reach the
// clients that asked for them.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/byte_io.h"
#include "dante/conmon/local_requests.h"
#include "dante/conmon/local_validate.h"
#include "sim/conmon/service_internal.h"
#include "sim/unit/simulated_unit.h"

namespace {

// HandleRegister sets bit channelType * 2 + index, so channel 2 with index 1 is bit 5 (mask 0x20),
// and PushAnswer forwards answers only to clients holding that bit.
constexpr std::uint32_t kStatusRemoteSlot = 2 * 2 + 1;  // status channel, remote index
constexpr std::uint16_t kStatusChannel = 2;
// Caps each client's subscription list and also sizes the record array HandleSubscribe fills, so
// the list can never outgrow that array.
constexpr std::size_t kMaxSubscriptions = 96;

}  // namespace

// Linear search on the exact sender address and port; null means the sender has not connected. The
// pointer points into clients, so it is good only until that vector changes size.
ServiceClient* ConMonService::Impl::findClient(std::uint32_t address, std::uint16_t port) {
    for (auto& client : clients)
        if (client.address == address && client.port == port) return &client;
    return nullptr;
}

// Returns the first hosted unit whose name matches under SameSimulatedUnitName; null when none
// does.
HostedUnit* ConMonService::Impl::findUnit(const char* name) {
    for (auto& unit : units)
        if (SameSimulatedUnitName(unit.name, name)) return &unit;
    return nullptr;
}

namespace {

// One incoming datagram with its decoded header and the sender's client record, which stays null
// until the sender has connected.
struct Request {
    ConMonService::Impl& service;
    std::uint32_t address;
    std::uint16_t port;
    const std::uint8_t* data;
    std::size_t size;
    LocalHeader header;
    ServiceClient* client;

    // Once connected, answers use the version the client connected with; before that, the version
    // in this datagram's header.
    std::uint16_t version() const { return client ? client->version : header.version; }
    // Any flags value other than kLocalNoResponseFlags asks for an answer; otherwise respond and
    // respondBytes send nothing.
    bool wantsResponse() const { return header.flags != kLocalNoResponseFlags; }
    void respond(std::uint16_t status) {
        if (!wantsResponse()) return;
        std::uint8_t out[kLocalHeaderSize];
        BuildStatusResponse(out, version(), header.sequence, header.opcode, status);
        service.send(address, port, out, sizeof(out));
    }
    void respondBytes(const std::uint8_t* out, std::size_t length) {
        if (wantsResponse()) service.send(address, port, out, length);
    }
};

// Identity and kSubscriptionHasIdentity are filled only when a hosted unit bears the subscribed
// name; for any other name the record keeps its default flags and identity.
SubscriptionRecord RecordFor(ConMonService::Impl& service, const ServiceClient::Subscription& s) {
    SubscriptionRecord record;
    record.channelType = s.channelType;
    PutName(reinterpret_cast<std::uint8_t*>(record.deviceName), kLocalNameField,
            s.deviceName.c_str());
    if (HostedUnit* unit = service.findUnit(s.deviceName.c_str())) {
        record.flags = kSubscriptionHasIdentity;
        record.identity = unit->identity;
    }
    return record;
}

void HandleConnect(Request& r) {
    auto& service = r.service;
    ConnectRequest request;
    DecodeConnectRequest(r.data, r.size, request);
    // The rejection goes out even when the request asked for no response, in the lower of the two
    // versions, so a client at version 3 talking to a service at version 2 gets a version 2
    // kLocalInvalidSize.
    if (service.faults.rejectConnect || r.header.version > service.options.version) {
        // An older service does not know the newer, longer Connect and calls it the wrong size.
        ++service.stats.connectsRejected;
        std::uint8_t out[kLocalHeaderSize];
        BuildStatusResponse(out, std::min(r.header.version, service.options.version),
                            r.header.sequence, kOpConnect, kLocalInvalidSize);
        service.send(r.address, r.port, out, sizeof(out));
        return;
    }
    // A reconnect from the same address and port overwrites the old record, dropping its
    // registered slots and subscriptions.
    if (r.client == nullptr) {
        service.clients.push_back(
            ServiceClient{r.address, r.port, r.header.version, request.name, 0, {}});
        r.client = &service.clients.back();
    } else {
        *r.client = ServiceClient{r.address, r.port, r.header.version, request.name, 0, {}};
    }
    ++service.stats.connects;
    // Kept equal to the number of clients after every connect and disconnect.
    service.stats.clients = static_cast<std::uint32_t>(service.clients.size());
    ConnectInfo info;
    info.capabilities = service.options.capabilities;
    PutName(reinterpret_cast<std::uint8_t*>(info.deviceName), kLocalNameField,
            service.options.computerName.c_str());
    PutName(reinterpret_cast<std::uint8_t*>(info.dnsDomainName), kLocalDnsNameField,
            service.options.dnsDomainName.c_str());
    info.identity = service.options.identity;
    std::uint8_t out[kLocalBufferSize];
    // The answer carries the service's computer name, DNS domain, identity and every configured
    // network.
    std::uint16_t length = BuildConnectResponse(
        out, r.header.version, r.header.sequence, info, service.options.networks.data(),
        static_cast<std::uint16_t>(service.options.networks.size()));
    r.respondBytes(out, length);
}

void HandleRegister(Request& r) {
    RegisterRequest request;
    DecodeRegisterRequest(r.data, r.size, request);
    // Example: channelType 2, index 1 gives 1u << 5. Deregister clears only that bit. r.client is
    // non-null here because handleDatagram answers these opcodes from unknown senders with
    // kLocalInvalidState.
    std::uint32_t bit = 1u << (request.channelType * 2 + request.index);
    if (r.header.opcode == kOpRegister)
        r.client->registeredSlots |= bit;
    else
        r.client->registeredSlots &= ~bit;
    ++r.service.stats.registers;
    r.respond(kLocalResponse);
}

void HandleSubscribe(Request& r) {
    SubscribeRequest request;
    if (!DecodeSubscribeRequest(r.data, r.size, request)) return r.respond(kLocalInvalidData);
    auto& subs = r.client->subscriptions;
    auto same = [&](const ServiceClient::Subscription& s) {
        return s.channelType == request.channelType && s.deviceName == request.name;
    };
    // A subscription is the pair of channel type and device name; the same name on another channel
    // is a separate entry.
    auto found = std::find_if(subs.begin(), subs.end(), same);
    // Unsubscribing something that is not subscribed still answers kLocalResponse.
    if (r.header.opcode == kOpUnsubscribe) {
        if (found != subs.end()) subs.erase(found);
        return r.respond(kLocalResponse);
    }
    // A repeated subscribe adds nothing but still answers with the whole list.
    if (found == subs.end()) {
        if (subs.size() >= kMaxSubscriptions) return r.respond(kLocalNoBuffers);
        subs.push_back({request.channelType, request.name});
    }
    ++r.service.stats.subscribes;
    // The answer lists every subscription the client holds, not just the new one; count stays
    // within the array thanks to the cap above.
    SubscriptionRecord records[kMaxSubscriptions];
    std::uint16_t count = 0;
    for (const auto& s : subs) records[count++] = RecordFor(r.service, s);
    std::uint8_t out[kLocalBufferSize];
    std::uint16_t length = BuildSubscriptionList(out, r.version(), r.header.sequence, kOpSubscribe,
                                                 kLocalResponse, 1, records, count);
    r.respondBytes(out, length);
}

void HandleSendMessage(Request& r, std::uint32_t nowMs) {
    auto& service = r.service;
    SendMessageRequest request;
    if (!DecodeSendMessageRequest(r.data, r.size, request)) return r.respond(kLocalInvalidData);
    // Only mode 0 is carried; the destination must be a hosted unit, and the embedded head's
    // length must cover the head itself and fit inside the message.
    if (request.mode != 0) return r.respond(kLocalNotSupported);
    HostedUnit* unit = service.findUnit(request.destination);
    if (unit == nullptr) return r.respond(kLocalNotFound);
    ConMonHead head;
    DecodeConMonHead(request.message, request.messageSize, head);
    if (head.length < kConMonHeadSize || head.length > request.messageSize)
        return r.respond(kLocalInvalidData);
    ++service.stats.sendMessages;
    auto& faults = service.faults;
    // A zero interval counts as 1, dropping consecutive acceptances. Example: dropAcceptances 2
    // with dropAcceptanceEvery 3 withholds the acceptances of the next two messages whose running
    // count in stats.sendMessages is a multiple of 3.
    const std::uint32_t every = faults.dropAcceptanceEvery ? faults.dropAcceptanceEvery : 1;
    if (faults.dropAcceptances != 0 && service.stats.sendMessages % every == 0) {
        --faults.dropAcceptances;
        ++service.stats.acceptancesDropped;
    } else {
        r.respond(kLocalResponse);
    }

    // The unit gets the frame whether or not its acceptance was withheld, and any acceptance is
    // sent before delivery.
    if (!unit->deliver(head, request.message + kConMonHeadSize, head.length - kConMonHeadSize,
                       nowMs)) {
        if (service.options.log)
            std::fprintf(stderr, "conmon-sim: %s: frame failed its check, dropped\n",
                         unit->name.c_str());
        return;
    }
    ++service.stats.delivered;
}

void PushAnswer(ConMonService::Impl& service, HostedUnit& unit,
                const std::vector<std::uint8_t>& answer, std::uint32_t nowMs) {
    // Counts every answer, dropped or not, so malformedEvery paces off all unit answers.
    ++service.answerCount;
    auto& faults = service.faults;
    if (faults.malformedEvery != 0 && service.answerCount % faults.malformedEvery == 0) {
        service.sendMalformedToClients(static_cast<MalformedKind>(service.malformedNext));
        // Steps through each MalformedKind in turn, wrapping after the last.
        service.malformedNext =
            (service.malformedNext + 1) % static_cast<int>(MalformedKind::kCount);
    }
    if (faults.dropAnswers != 0) {
        // kAlwaysDrop never counts down, so every answer drops; any other count drops that many
        // answers.
        if (faults.dropAnswers != kAlwaysDrop) --faults.dropAnswers;
        ++service.stats.answersDropped;
        return;
    }
    std::uint8_t message[kHostedAnswerCapacity];
    const std::size_t messageLength = unit.encodeAnswer(answer, message);
    // An answer that does not fit is counted as dropped, like the fault drops above.
    if (messageLength == 0) {
        // Larger than any ConMon body: the real service could not carry it either.
        ++service.stats.answersDropped;
        if (service.options.log)
            std::fprintf(
                stderr,
                "conmon-sim: %s: answer of %zu bytes does not fit a ConMon message, dropped\n",
                unit.name.c_str(), answer.size());
        return;
    }

    // A client needs both the status-channel remote slot and a status-channel subscription to this
    // unit; one answer can reach several clients, each event built in that client's version.
    for (const auto& client : service.clients) {
        if ((client.registeredSlots & (1u << kStatusRemoteSlot)) == 0) continue;
        bool subscribed = std::any_of(client.subscriptions.begin(), client.subscriptions.end(),
                                      [&](const ServiceClient::Subscription& s) {
                                          return s.channelType == kStatusChannel &&
                                                 SameSimulatedUnitName(s.deviceName, unit.name);
                                      });
        if (!subscribed) continue;
        // Due time is the answer time plus answerDelayMs; with no delay the event is sent at once,
        // otherwise it waits in outbox.
        Outgoing out{nowMs + faults.answerDelayMs, client.address, client.port,
                     std::vector<std::uint8_t>(kLocalBufferSize)};
        // namedEvents decides whether the event carries the unit's name.
        std::uint16_t length =
            BuildChannelMessageEvent(out.bytes.data(), client.version, kStatusChannel, 1, 0,
                                     service.options.namedEvents ? unit.name.c_str() : nullptr,
                                     message, static_cast<std::uint16_t>(messageLength));
        out.bytes.resize(length);
        ++service.stats.answersSent;
        if (faults.answerDelayMs == 0)
            service.send(out.address, out.port, out.bytes.data(), out.bytes.size());
        else
            service.outbox.push_back(std::move(out));
    }
}

}  // namespace

// Hands each unit's answers due by nowMs to PushAnswer, unit by unit in hosting order.
void ConMonService::Impl::collectUnitAnswers(std::uint32_t nowMs) {
    for (auto& unit : units)
        for (const auto& answer : unit.unit->takeDue(nowMs)) PushAnswer(*this, unit, answer, nowMs);
}

// Sends one kOpSubscriptionsChanged event per matching subscription, with sequence 0 and kind
// kLocalEvent, so a client subscribed to the unit on two channels gets two events.
void ConMonService::Impl::sendSubscriptionsChanged(const std::string& unitName) {
    for (const auto& client : clients) {
        for (const auto& s : client.subscriptions) {
            if (!SameSimulatedUnitName(s.deviceName, unitName.c_str())) continue;
            SubscriptionRecord record = RecordFor(*this, s);
            std::uint8_t out[kLocalBufferSize];
            std::uint16_t length = BuildSubscriptionList(
                out, client.version, 0, kOpSubscriptionsChanged, kLocalEvent, 1, &record, 1);
            sendTo(client, out, length);
        }
    }
}

void ConMonService::Impl::handleDatagram(std::uint32_t address, std::uint16_t port,
                                         const std::uint8_t* data, std::size_t size,
                                         std::uint32_t nowMs) {
    ++stats.received;
    // Keeps only the last 4096 datagrams, dropping the oldest first.
    if (received.size() >= 4096) received.pop_front();
    received.emplace_back(data, data + size);
    log("<-", address, port, data, size);
    Request r{*this, address, port, data, size, {}, findClient(address, port)};
    bool hasHeader = DecodeLocalHeader(data, size, r.header);
    // Counted per opcode whenever a header decodes, even if the message later fails validation or
    // the silent fault is on.
    if (hasHeader) ++stats.byOpcode[r.header.opcode];
    // Under the silent fault, datagrams are counted and logged but never answered and change no
    // state.
    if (faults.silent) return;
    std::uint16_t status = ValidateLocalMessage(data, size);
    if (status != 0) {
        ++stats.invalid;
        // Only a request gets the validation status back; anything else that fails is dropped.
        if (hasHeader && r.header.kind == kLocalRequest) r.respond(status);
        return;
    }
    if (r.header.kind != kLocalRequest) return;  // clients send nothing else
    // Connect is the only request taken from a sender without a client record.
    if (r.header.opcode == kOpConnect) return HandleConnect(r);
    if (r.header.opcode == kOpDisconnect && r.client == nullptr) return;  // never answered
    if (r.client == nullptr) return r.respond(kLocalInvalidState);
    switch (r.header.opcode) {
        case kOpDisconnect:
            ++stats.disconnects;
            // Converts the client pointer to its index; a disconnect gets no answer.
            clients.erase(clients.begin() + (r.client - clients.data()));
            stats.clients = static_cast<std::uint32_t>(clients.size());
            return;
        case kOpNull:
            ++stats.keepalives;
            return r.respond(kLocalResponse);
        case kOpRegister:
        case kOpDeregister:
            return HandleRegister(r);
        case kOpSubscribe:
        case kOpUnsubscribe:
            return HandleSubscribe(r);
        case kOpSendMessage:
            HandleSendMessage(r, nowMs);
            // Answers the unit has due by nowMs go out in this same call, after the acceptance.
            return collectUnitAnswers(nowMs);
        case kOpClearRemote:
            // Acknowledged without changing any state.
            return r.respond(kLocalResponse);
        default:
            // Any other opcode from a connected client gets kLocalNotSupported.
            return r.respond(kLocalNotSupported);
    }
}
