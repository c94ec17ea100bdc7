// The domain route's requests: control messages (sent at once or put on the waiting list),
// register, subscribe and the domain announcement, and the route's life.
#include "dante/conmon/domain_route.h"

#include <cstring>
#include <new>

#include "common/ignore_result.h"
#include "dante/conmon/conmon_log.h"

namespace {

// Hands out the current value and advances the counter, wrapping from 0xFFFF to 1 instead of 0;
// for example 0xFFFF is returned and the counter becomes 1.
std::uint16_t Next(std::uint16_t& counter) {
    const std::uint16_t value = counter;
    counter = counter == 0xFFFF ? 1 : static_cast<std::uint16_t>(counter + 1);
    return value;
}

// Clears the flag before the pass runs, so the pass itself sees no pass scheduled.
void OnPassTimer(EventLoop*, EventTimer*, void* user) {
    auto* route = static_cast<DomainRoute*>(user);
    route->passScheduled = false;
    domain_route_process_waiting(route);
}

// domain_route_new installs this for both the queue timer and the announcement timer, so the
// expiry of either runs a pass over the waiting list.
void OnQueueTimer(EventLoop*, EventTimer*, void* user) {
    domain_route_process_waiting(static_cast<DomainRoute*>(user));
}

// A null or all-zero timeout gives kDefaultDeliveryTimeout; otherwise seconds and microseconds are
// added, so {1, 500000} gives 1.5 s.
EventTime DeliveryDelay(const DeliveryTimeout* timeout) {
    if (timeout == nullptr || (timeout->seconds == 0 && timeout->microseconds == 0))
        return kDefaultDeliveryTimeout;
    return EventTimeAdd(EventTime{static_cast<std::int64_t>(timeout->seconds), 0},
                        EventTimeFromMicros(timeout->microseconds));
}

// Every message built in this file is written into this one facility buffer, and domain_route_send
// sends from it, so each message is sent before the next one is built.
std::uint8_t* Buffer(DomainRoute* route) {
    return domain_facility_message_buffer(route->facility);
}

// The lookup of `name`, started when there is none yet (`created` then says so).
SdkError LookupFor(DomainRoute* route, const char* name, DomainLookup** lookup, bool* created) {
    *lookup = domain_route_find_lookup(route, name);
    *created = false;
    // An existing lookup for the name is reused and `created` stays false, so several messages to
    // one device share one lookup.
    if (*lookup != nullptr) return SdkError::SUCCESS;
    const SdkError e = domain_route_add_lookup(route, name, lookup);
    if (e != SdkError::SUCCESS) {
        ConMonWarning("Error adding lookup (%s)\n", SdkErrorText(e, 0).c_str());
        return e;
    }
    *created = true;
    return SdkError::SUCCESS;
}

// Puts `waiting` (null: none could be made) on the list until its lookup has a node or its
// time-out passes. On failure a lookup made for it is removed again.
SdkError Enqueue(DomainRoute* route, std::unique_ptr<WaitingMessage> waiting, DomainLookup* lookup,
                 bool created, ConMonCompletionFn completion, PendingRequest** request,
                 const DeliveryTimeout* timeout) {
    ConMonClient* c = route->client;
    // A failed allocation arrives here as null and takes the same failure path, so a lookup made
    // for it is still removed.
    SdkError e = waiting ? SdkError::SUCCESS : SdkError::NOMEMORY;
    // Every completion is kept, so that a message that fails later says so.
    if (e == SdkError::SUCCESS && (completion != nullptr || request != nullptr)) {
        waiting->entry = domain_route_take_entry(c);
        // NOBUFS when all kPendingRequestSlots entries are in use.
        if (waiting->entry == nullptr) e = SdkError::NOBUFS;
    }
    if (e != SdkError::SUCCESS) {
        ConMonWarning("Error adding control message (%s)\n", SdkErrorText(e, 0).c_str());
        // Only a lookup made by this call is removed, because an older one may still serve other
        // waiting messages.
        if (created) domain_route_remove_lookup(route, lookup, SdkError::NOTFOUND, true);
        return e;
    }
    // The entry keeps sequence 0 until the message is sent, so domain_route_find_entry cannot
    // match a response to it while it waits.
    if (waiting->entry != nullptr) {
        waiting->entry->opcode = kDomainControlMessage;
        waiting->entry->completion = completion;
    }
    waiting->lookup = lookup;
    // The deadline is absolute: the loop's current time plus the delay.
    waiting->deadline = EventTimeAdd(event_loop_now(c->loop), DeliveryDelay(timeout));
    if (request != nullptr) *request = waiting->entry;
    route->waiting.push_back(std::move(waiting));
    // A lookup with a nonzero node already knows where the device is, so a pass is scheduled to
    // send; node 0 means the device is unresolved, and the queue timer is armed so that the
    // deadline can expire the message.
    if (lookup->node != 0)
        domain_route_schedule_pass(route);
    else
        domain_route_arm_queue_timer(route);
    return SdkError::SUCCESS;
}

}  // namespace

// Creates the three timers, then registers the route as a consumer of the facility. Timer creation
// stops at the first failure and reports NOMEMORY. On any failure the consumer is reset to 0, so
// domain_route_delete does not remove a consumer that was never added, and it deletes only the
// timers that are not null.
SdkError domain_route_new(ConMonClient* client, DomainFacility* facility, DomainRoute** out) {
    *out = nullptr;
    auto* route = new (std::nothrow) DomainRoute;
    if (route == nullptr) return SdkError::NOMEMORY;
    route->client = client;
    route->facility = facility;
    SdkError e = SdkError::SUCCESS;
    if (event_timer_new(client->loop, OnQueueTimer, route, &route->queueTimer) !=
            SdkError::SUCCESS ||
        event_timer_new(client->loop, OnPassTimer, route, &route->passTimer) != SdkError::SUCCESS ||
        event_timer_new(client->loop, OnQueueTimer, route, &route->announcementTimer) !=
            SdkError::SUCCESS)
        e = SdkError::NOMEMORY;
    if (e == SdkError::SUCCESS)
        e = domain_facility_add_consumer(facility, domain_route_handle_block, route,
                                         &route->consumer);
    if (e != SdkError::SUCCESS) {
        route->consumer = 0;
        domain_route_delete(route);
        return e;
    }
    *out = route;
    return SdkError::SUCCESS;
}

void domain_route_delete(DomainRoute* route) {
    if (route == nullptr) return;
    // The Domain Manager stops sending updates for browses nobody reads any more; waiting
    // messages go with the client and complete nobody.
    route->waiting.clear();
    // Each lookup is removed with NOTFOUND. The loop always takes the front one, because each
    // removal shortens the list.
    while (!route->lookups.empty())
        domain_route_remove_lookup(route, route->lookups.front().get(), SdkError::NOTFOUND, true);
    if (route->consumer != 0) domain_facility_remove_consumer(route->facility, route->consumer);
    for (EventTimer* timer : {route->queueTimer, route->passTimer, route->announcementTimer})
        if (timer != nullptr) event_timer_delete(timer);
    delete route;
}

// Numbers domain requests with a counter of their own, separate from messageCounter, which numbers
// the ConMon heads.
std::uint16_t domain_route_next_request(DomainRoute* route) {
    return Next(route->requestCounter);
}

DomainAddressing domain_route_request_to(DomainRoute*, DomainEndpoint destination,
                                         std::uint16_t sequence) {
    DomainAddressing a;
    a.kind = kDomainKindRequest;
    a.destination = destination;
    // The source endpoint is left zero here.
    a.source = DomainEndpoint{0, 0};  // the router fills in the consumer
    a.sequence = sequence;
    return a;
}

// Searches the slots round-robin, starting just after the last slot taken. With lastTaken 9 the
// order is 0, 1, … 9, so the slot just taken is checked last. The slot is reset to defaults, then
// marked in use and as a domain entry. Returns null when every slot is busy.
PendingRequest* domain_route_take_entry(ConMonClient* c) {
    for (std::size_t step = 1; step <= kPendingRequestSlots; ++step) {
        const std::size_t index = (c->lastTaken + step) % kPendingRequestSlots;
        if (!c->pending[index].inUse) {
            c->lastTaken = index;
            c->pending[index] = PendingRequest{};
            c->pending[index].inUse = true;
            c->pending[index].domain = true;
            return &c->pending[index];
        }
    }
    return nullptr;
}

PendingRequest* domain_route_find_entry(ConMonClient* c, std::uint16_t sequence) {
    // Sequence 0 never matches, which keeps the entries of waiting messages out of reach of
    // responses.
    if (sequence == 0) return nullptr;  // waiting messages' entries are not sent yet
    for (auto& entry : c->pending)
        if (entry.inUse && entry.domain && entry.sequence == sequence) return &entry;
    return nullptr;
}

SdkError domain_route_send(DomainRoute* route, std::size_t length, std::uint16_t sequence,
                           std::uint16_t type, ConMonCompletionFn completion,
                           PendingRequest** request) {
    PendingRequest* entry = nullptr;
    // An entry is taken only when the caller wants a completion or a handle. Without either, the
    // message goes out with nothing to complete.
    if (completion != nullptr || request != nullptr) {
        entry = domain_route_take_entry(route->client);
        if (entry == nullptr) return SdkError::NOBUFS;
        entry->sequence = sequence;
        entry->opcode = type;
        entry->completion = completion;
        if (request != nullptr) *request = entry;
    }
    const SdkError e =
        domain_facility_send_message(route->facility, route->consumer, Buffer(route), length);
    if (e != SdkError::SUCCESS) {
        ConMonWarning("Error sending packet (%s)\n", SdkErrorText(e, 0).c_str());
        // When the send fails, the entry is cleared and the handle nulled, so the caller gets only
        // the error and no completion ever runs.
        if (entry != nullptr) *entry = PendingRequest{};
        if (request != nullptr) *request = nullptr;
    }
    return e;
}

SdkError domain_route_send_control_message(DomainRoute* route, ConMonCompletionFn completion,
                                           PendingRequest** request, const char* deviceName,
                                           std::uint16_t code, const std::uint8_t* vendorId,
                                           const std::uint8_t* body, std::uint16_t bodyLength,
                                           const DeliveryTimeout* timeout) {
    ConMonClient* c = route->client;
    if (request != nullptr) *request = nullptr;
    // The body must fit kWaitingBodyRoom, the room of both the waiting copy and the stack copy
    // below. A nonzero length also needs a body.
    if (bodyLength > kWaitingBodyRoom || (bodyLength != 0 && body == nullptr))
        return SdkError::INVALIDPARAMETER;
    // A longer name is no Dante device name; cut short it could name another device.
    if (deviceName == nullptr || std::strlen(deviceName) > kLookupNameMax)
        return SdkError::INVALIDPARAMETER;

    DomainLookup* lookup = nullptr;
    bool created = false;
    SdkError e = LookupFor(route, deviceName, &lookup, &created);
    if (e != SdkError::SUCCESS) return e;

    ConMonHead head;
    head.code = code;
    // The length counts the head: a 100-byte body gives 124.
    head.length = static_cast<std::uint16_t>(bodyLength + kConMonHeadSize);
    head.sequence = Next(route->messageCounter);
    head.source = c->identity;
    // Without a vendor id the head's default all-zero vendor id is sent.
    if (vendorId != nullptr) std::memcpy(head.vendorId, vendorId, kVendorIdSize);

    // Behind messages that still wait, even when the device is known already: they go first.
    if (lookup->node == 0 || domain_route_has_waiting(route, lookup)) {
        auto waiting = std::unique_ptr<WaitingMessage>(new (std::nothrow) WaitingMessage);
        // When allocation fails, null still goes to Enqueue, which reports NOMEMORY and removes a
        // lookup made here.
        if (waiting != nullptr) {
            EncodeConMonHead(waiting->message, head);
            if (bodyLength != 0) std::memcpy(waiting->message + kConMonHeadSize, body, bodyLength);
        }
        return Enqueue(route, std::move(waiting), lookup, created, completion, request, timeout);
    }

    // The request sequence is taken only on the direct path. Queued messages get theirs when a
    // pass sends them.
    const std::uint16_t sequence = domain_route_next_request(route);
    std::uint8_t message[kConMonHeadSize + kWaitingBodyRoom];
    EncodeConMonHead(message, head);
    if (bodyLength != 0) std::memcpy(message + kConMonHeadSize, body, bodyLength);
    std::size_t length = 0;
    // The ConMon message, head plus body, is wrapped in a domain control message addressed to the
    // lookup's node on endpoint 0, and built into the facility buffer.
    e = BuildDomainControlMessage(
        Buffer(route), kDomainMessageCapacity,
        domain_route_request_to(route, DomainEndpoint{lookup->node, 0}, sequence), message,
        head.length, &length);
    if (e != SdkError::SUCCESS) {
        ConMonWarning("Error writing control message (%s)\n", SdkErrorText(e, 0).c_str());
        return e;
    }
    return domain_route_send(route, length, sequence, kDomainControlMessage, completion, request);
}

SdkError domain_route_find_device(DomainRoute* route, ConMonCompletionFn completion,
                                  PendingRequest** request, const char* deviceName,
                                  const DeliveryTimeout* timeout) {
    if (request != nullptr) *request = nullptr;
    // A completion is required, because the answer reaches the caller only through it.
    if (completion == nullptr || deviceName == nullptr || std::strlen(deviceName) > kLookupNameMax)
        return SdkError::INVALIDPARAMETER;
    DomainLookup* lookup = nullptr;
    bool created = false;
    const SdkError e = LookupFor(route, deviceName, &lookup, &created);
    if (e != SdkError::SUCCESS) return e;
    auto waiting = std::unique_ptr<WaitingMessage>(new (std::nothrow) WaitingMessage);
    // A probe carries no message. It always goes through the waiting list, even for a device whose
    // node is already known, so the pass reports the result.
    if (waiting != nullptr) waiting->probe = true;
    return Enqueue(route, std::move(waiting), lookup, created, completion, request, timeout);
}

SdkError domain_route_register(DomainRoute* route, ConMonCompletionFn completion,
                               PendingRequest** request, std::uint16_t channelType,
                               std::uint16_t index, std::uint16_t value, bool reg) {
    ConMonClient* c = route->client;
    if (request != nullptr) *request = nullptr;
    DomainRegisterFields f;
    f.reg = reg;
    f.channelType = channelType;
    f.index = index;
    f.value = value;
    std::memcpy(f.domainId, c->domainId, kDomainIdSize);
    // The vendor broadcast channel needs a nonzero vendorBroadcastValue in the config; without one
    // the request is refused before a sequence is used.
    if (channelType == kChannelVendorBroadcast) {
        if (c->config.vendorBroadcastValue == 0) return SdkError::NOTSUPPORTED;
        f.vendorBroadcastValue = c->config.vendorBroadcastValue;
    }
    const std::uint16_t sequence = domain_route_next_request(route);
    std::size_t length = 0;
    const SdkError e = BuildDomainRegister(
        Buffer(route), kDomainMessageCapacity,
        domain_route_request_to(route, kDomainManagerEndpoint, sequence), f, &length);
    if (e != SdkError::SUCCESS) return e;
    // Registrations go to the Domain Manager's endpoint, not to a device, and carry the client's
    // domain id.
    return domain_route_send(route, length, sequence, kDomainRegister, completion, request);
}

SdkError domain_route_subscribe(DomainRoute* route, ConMonCompletionFn completion,
                                PendingRequest** request, std::uint16_t channelType,
                                const char* deviceName, std::uint16_t value, bool subscribe) {
    ConMonClient* c = route->client;
    if (request != nullptr) *request = nullptr;
    DomainSubscribeFields f;
    f.subscribe = subscribe;
    f.channelType = channelType;
    f.value = value;
    // A null device name is sent as an empty name.
    f.deviceName = deviceName != nullptr ? deviceName : "";
    std::memcpy(f.domainId, c->domainId, kDomainIdSize);
    std::uint16_t port = 0;
    const SdkError where = domain_facility_endpoint(route->facility, true, &f.localAddress, &port);
    // If the facility cannot give its local endpoint, a metering subscription fails with that
    // error; every other channel type is sent with address 0.
    if (where != SdkError::SUCCESS) {
        if (channelType == kChannelMetering) return where;
        f.localAddress = 0;
    }
    const std::uint16_t sequence = domain_route_next_request(route);
    std::size_t length = 0;
    const SdkError e = BuildDomainSubscribe(
        Buffer(route), kDomainMessageCapacity,
        domain_route_request_to(route, kDomainManagerEndpoint, sequence), f, &length);
    if (e != SdkError::SUCCESS) return e;
    return domain_route_send(route, length, sequence, kDomainSubscribe, completion, request);
}

SdkError domain_route_announce_domain(DomainRoute* route) {
    // The timer is cancelled first so that it cannot fire while the announcement is built. If
    // building or sending fails, it stays cancelled and announcementNumber keeps its old value.
    event_timer_cancel(route->announcementTimer);
    const std::uint16_t sequence = domain_route_next_request(route);
    std::size_t length = 0;
    SdkError e =
        BuildDomainAnnouncement(Buffer(route), kDomainMessageCapacity,
                                domain_route_request_to(route, kDomainManagerEndpoint, sequence),
                                route->client->domainId, &length);
    if (e == SdkError::SUCCESS)
        e = domain_route_send(route, length, sequence, kDomainAnnouncement, nullptr, nullptr);
    if (e != SdkError::SUCCESS) return e;
    // The sequence is recorded only after a successful send, and the timer is armed again for
    // kAnnouncementInterval.
    route->announcementNumber = sequence;
    IgnoreResult(event_timer_arm(route->announcementTimer, kAnnouncementInterval),
                 "a live timer of our own fails to arm only without memory");
    return SdkError::SUCCESS;
}

void domain_route_reset(DomainRoute* route) {
    // Swapping the list out first means the completions below run against an empty waiting list.
    // Messages without an entry are simply dropped when `failed` goes out of scope.
    std::vector<std::unique_ptr<WaitingMessage>> failed;
    failed.swap(route->waiting);
    // Cancel the browses first, without reporting their end: the entries go in any case.
    for (auto& lookup : route->lookups) {
        lookup->node = 0;
        if (lookup->browseId != 0) domain_route_cancel_browse(route, lookup->browseId);
    }
    route->lookups.clear();
    event_timer_cancel(route->queueTimer);
    event_timer_cancel(route->passTimer);
    route->passScheduled = false;
    // Completions run last, after lookups and timers are cleared, so every callback sees the route
    // already emptied. Each gets NOTFOUND.
    for (auto& w : failed)
        if (w->entry != nullptr)
            conmon_client_complete(route->client, w->entry, SdkError::NOTFOUND);
}

void domain_route_connection_changed(DomainRoute* route, bool connected) {
    if (connected) {
        // The idle lookups are first copied out, because a failed restart removes its lookup from
        // route->lookups, and that must not happen during the loop over it.
        std::vector<DomainLookup*> idle;
        for (auto& lookup : route->lookups)
            if (lookup->browseId == 0) idle.push_back(lookup.get());
        for (DomainLookup* lookup : idle)
            if (domain_route_start_lookup(route, lookup) != SdkError::SUCCESS)
                domain_route_remove_lookup(route, lookup, SdkError::NOTFOUND, false);
        return;
    }
    // On disconnection every lookup is removed with NOTFOUND, always taking the front one as the
    // list shrinks.
    while (!route->lookups.empty())
        domain_route_remove_lookup(route, route->lookups.front().get(), SdkError::NOTFOUND, true);
}

void domain_route_forget_entry(DomainRoute* route, PendingRequest* entry) {
    // Removes every waiting message that holds this entry, so none of them is sent or completed
    // later.
    std::erase_if(route->waiting, [&](const auto& w) { return w->entry == entry; });
}
