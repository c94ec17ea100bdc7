// What the Domain Manager sends a ConMon client's domain route: responses that complete its
// requests, channel messages for its handlers, subscription records, and the blocks of its
// lookups' browses.
#include <algorithm>
#include <cstring>

#include "common/ignore_result.h"
#include "dante/conmon/conmon_log.h"
#include "dante/conmon/domain_route.h"

namespace {

// Dispatches the blocks the domain facility delivers to the route by block type. Responses to
// control, register, completion and subscribe blocks complete the PendingRequest found by the
// block's sequence, with the domain status mapped to an SdkError; an unknown sequence completes
// nothing. Subscribe responses and subscription updates also rewrite a subscription slot, channel
// messages go to the client's remote handler for their channel type, and browse-related blocks go
// to domain_route_browse_block. Requests from the Domain Manager are answered with a response
// built in the facility's shared buffer.
void Complete(DomainRoute* route, std::uint16_t sequence, std::uint16_t status) {
    PendingRequest* entry = domain_route_find_entry(route->client, sequence);
    if (entry != nullptr)
        conmon_client_complete(route->client, entry, DomainStatusToSdkError(status));
}

bool Same(const ConMonSubscription& a, const ConMonSubscription& b) {
    // Compares field by field, with the device name compared as a terminated string, so bytes
    // after the terminator never count as a change.
    return a.inUse == b.inUse && a.channelType == b.channelType &&
           std::strcmp(a.deviceName, b.deviceName) == 0 && a.hasIdentity == b.hasIdentity &&
           a.identity == b.identity && a.hasAddresses == b.hasAddresses &&
           std::memcmp(a.addresses, b.addresses, sizeof(a.addresses)) == 0 &&
           a.value46 == b.value46 && a.value48 == b.value48 && a.value50 == b.value50 &&
           a.value51 == b.value51;
}

// Rebuilds the slot's subscription entry from the record; the subscriptions-changed callback
// hears of it when anything differs.
SdkError ApplySubscriptionRecord(DomainRoute* route, const DomainBlock& block) {
    // Slots are numbered from 1: slot 0, or one above kSubscriptionSlots, is INVALIDDATA, and slot
    // n is stored at index n-1. The name is cut so that next's zero fill leaves room for a
    // terminator. value50 and value51 stay 0 unless their flag bits are set. The callback hears of
    // exactly one changed entry, and only when it differs from the stored one, so a repeated
    // record stays silent.
    ConMonClient* c = route->client;
    DomainSubscriptionRecord r;
    SdkError e = ReadDomainSubscriptionRecord(block, &r);
    if (e != SdkError::SUCCESS) return e;
    if (r.slot == 0 || r.slot > kSubscriptionSlots) return SdkError::INVALIDDATA;
    ConMonSubscription next{};
    next.inUse = true;
    next.channelType = r.channelType;
    const std::size_t n = std::min(r.deviceName.size(), sizeof(next.deviceName) - 1);
    if (n != 0) std::memcpy(next.deviceName, r.deviceName.data(), n);
    std::memcpy(next.identity.deviceId, r.deviceId, kDeviceIdSize);
    next.identity.processId = r.processId;
    next.hasIdentity = !next.identity.isZero();
    next.value46 = r.value4;
    next.value48 = r.value24;
    if (r.flags & kDomainRecordByte44Valid) next.value50 = r.byte44;
    if (r.flags & kDomainRecordByte45Valid) next.value51 = r.byte45;
    ConMonSubscription& slot = c->subscriptions[r.slot - 1];
    if (Same(next, slot)) return SdkError::SUCCESS;
    slot = next;
    const ConMonSubscription* changed[1] = {&slot};
    if (c->subscriptionsChanged != nullptr) c->subscriptionsChanged(c, 1, changed);
    return SdkError::SUCCESS;
}

// Hands the carried ConMonMessage to the handler for messages from remote devices of its
// channel type, with the block's device name as the message's source while it runs.
void Deliver(DomainRoute* route, const DomainCarriedMessage& m) {
    // Handlers are stored in pairs per channel type, and kChannelIndexRemote picks the one for
    // remote devices. A block whose channel type is out of range, or whose data is shorter than a
    // head, is dropped.
    ConMonClient* c = route->client;
    if (m.channelType >= kChannelTypeCount || m.dataLength < kConMonHeadSize) return;
    ConMonChannelHandler handler = c->handlers[m.channelType * 2 + kChannelIndexRemote];
    if (handler == nullptr) return;
    ConMonMessageView view;
    DecodeConMonHead(m.data, m.dataLength, view.head);
    view.bytes = m.data;
    view.body = m.data + kConMonHeadSize;
    // The body length comes from the head's declared length, raised to at least the head size and
    // capped at the bytes received, so a declared length below the head gives an empty body and
    // one beyond the data is cut to the data.
    std::size_t declared = std::max<std::size_t>(view.head.length, kConMonHeadSize);
    declared = std::min<std::size_t>(declared, m.dataLength);
    view.bodyLength = static_cast<std::uint16_t>(declared - kConMonHeadSize);
    // The name's terminator lies inside the block: the reader checked it.
    c->namedSource = m.deviceName.empty() ? nullptr : m.deviceName.data();
    c->namedSourceIdentity = view.head.source;
    // namedSource and busy hold only while the handler runs and are cleared as soon as it returns.
    c->busy = true;
    handler(c, m.channelType, kChannelIndexRemote, &view, view.body);
    c->busy = false;
    c->namedSource = nullptr;
}

void HandleChannelMessage(DomainRoute* route, const DomainMessageHead* head,
                          const DomainBlock* block) {
    // A response with a nonzero sequence answers one of the route's own channel messages and only
    // completes that request. Requests, and responses with sequence 0, carry a message to deliver;
    // any other kind is dropped, and so is a block that cannot be read, without an answer.
    if (head->kind == kDomainKindResponse && block->sequence != 0)
        return Complete(route, block->sequence, block->status);
    if (head->kind != kDomainKindRequest && head->kind != kDomainKindResponse) return;
    DomainCarriedMessage m;
    if (ReadDomainCarriedMessage(*block, &m) != SdkError::SUCCESS) return;
    // The Domain Manager hears that the message arrived before the handler runs.
    if (head->kind == kDomainKindRequest && block->sequence != 0)
        domain_route_answer(route, head, block, kDomainStatusOk);
    Deliver(route, m);
}

}  // namespace

// Built from the received head and block in the shared buffer, so it overwrites anything being
// built there; a failure is only logged.
void domain_route_answer(DomainRoute* route, const DomainMessageHead* head,
                         const DomainBlock* block, std::uint16_t status) {
    std::uint8_t* buffer = domain_facility_message_buffer(route->facility);
    std::size_t length = 0;
    SdkError e =
        BuildDomainResponse(buffer, kDomainMessageCapacity, *head, *block, status, &length);
    if (e == SdkError::SUCCESS)
        e = domain_facility_send_message(route->facility, route->consumer, buffer, length);
    if (e != SdkError::SUCCESS)
        ConMonWarning("Error sending packet (%s)\n", SdkErrorText(e, 0).c_str());
}

void domain_route_handle_block(void* user, const DomainMessageHead* head,
                               const DomainBlock* block) {
    // The opaque pointer is the route itself.
    auto* route = static_cast<DomainRoute*>(user);
    const bool response = head->kind == kDomainKindResponse;
    switch (block->type) {
        case kDomainControlMessage:
        case kDomainRegister:
            // Control and register requests from others are ignored; only responses complete a
            // request.
            if (response) Complete(route, block->sequence, block->status);
            return;
        case kDomainCompletion2007:
            if (response && block->sequence != 0) Complete(route, block->sequence, block->status);
            return;
        case kDomainChannelMessage:
            return HandleChannelMessage(route, head, block);
        case kDomainSubscribe:
            if (!response) return;
            // A refused subscribe changes no slot, but it still completes its request with the
            // mapped status.
            if (block->status == 0)
                IgnoreResult(ApplySubscriptionRecord(route, *block),
                             "a malformed record changes no subscription");
            return Complete(route, block->sequence, block->status);
        case kDomainSubscriptionUpdate:
            // Subscription updates come as requests and are always acknowledged as OK, even when
            // the record is malformed and changes nothing.
            if (head->kind != kDomainKindRequest) return;
            IgnoreResult(ApplySubscriptionRecord(route, *block),
                         "a malformed record changes no subscription");
            return domain_route_answer(route, head, block, kDomainStatusOk);
        case kDomainBrowseSubscribe:
        case kDomainBrowseCancel:
        case kDomainDeviceUpdate:
            return domain_route_browse_block(route, head, block);
        default:  // the announcement's response is not examined; other types are dropped
            return;
    }
}
