// Device lookups of the domain route and the control messages waiting for them: a lookup is a
// browse subscription filtered by device name; each device update of that browse gives the
// device's node, and a processing pass then sends what waited for it.
#include <strings.h>

#include <cstring>
#include <new>

#include "common/ignore_result.h"
#include "dante/conmon/conmon_log.h"
#include "dante/conmon/domain_route.h"
#include "dante/domain/device_record.h"

namespace {

// Tracks device lookups by name and the control messages queued behind them.
// domain_route_add_lookup creates a lookup and sends its browse subscribe when connected. Browse
// blocks reach domain_route_browse_block, which matches them to a lookup and, through ApplyRecord,
// records the device's node. A new nonzero node schedules a pass, and domain_route_process_waiting
// then sends, probes or expires waiting messages and rearms the queue timer for the next deadline.
// Every path that drops waiting messages collects their entries first and runs the completions
// only after both lists are updated. All messages are built in the facility's one shared buffer,
// so each is sent before the next is built.
std::uint8_t* Buffer(DomainRoute* route) {
    return domain_facility_message_buffer(route->facility);
}

// One deferred completion: the request entry and the result it is to get.
struct Completion {
    PendingRequest* entry;
    SdkError result;
};

// Completions run only once the route's lists are whole again, since a completion may call
// back into the client (and so into the route).
void RunCompletions(DomainRoute* route, const std::vector<Completion>& done) {
    // Each entry is checked again at this point, because an earlier completion in the same batch
    // may have called back into the client and released it; only entries still in use and still
    // marked as domain requests are completed.
    for (const Completion& d : done)
        if (d.entry->inUse && d.entry->domain)
            conmon_client_complete(route->client, d.entry, d.result);
}

// A browse id of 0 means no browse runs, so it never matches; any other id finds the lookup whose
// browse subscribe used it as request id.
DomainLookup* FindByBrowse(DomainRoute* route, std::uint32_t browseId) {
    if (browseId == 0) return nullptr;
    for (auto& lookup : route->lookups)
        if (lookup->browseId == browseId) return lookup.get();
    return nullptr;
}

// Matches a browse subscribe response to its lookup by the request sequence stored when the
// subscribe was sent; lookups without a running browse are skipped.
DomainLookup* FindByBrowseSequence(DomainRoute* route, std::uint16_t sequence) {
    for (auto& lookup : route->lookups)
        if (lookup->browseId != 0 && lookup->browseSequence == sequence) return lookup.get();
    return nullptr;
}

// A device update for the lookup's name gives the device's node; an update without any
// service says the device is gone, and its messages wait again.
void ApplyRecord(DomainRoute* route, DomainLookup* lookup, const DeviceRecord& record) {
    // The names must have equal length and match case-insensitively, so a record for a longer name
    // that shares the lookup's name as a prefix is ignored; strncasecmp is bounded by the record's
    // length once the lengths are known to agree.
    if (record.name.size() != std::strlen(lookup->name) ||
        strncasecmp(record.name.data(), lookup->name, record.name.size()) != 0)
        return;
    // An unchanged node does nothing, and a node falling to 0 only makes later messages wait; a
    // node that becomes nonzero schedules a pass so the messages waiting for it go out.
    const std::uint32_t node = record.services != 0 ? record.node : 0;
    if (node == lookup->node) return;
    lookup->node = node;
    if (node != 0) domain_route_schedule_pass(route);
}

// Sends a waiting message to its device; false with the error when that fails.
SdkError SendWaiting(DomainRoute* route, WaitingMessage& w) {
    // Each send takes a fresh request sequence. The entry learns that sequence only after a
    // successful send, so a response to it can then find the entry.
    const std::uint16_t sequence = domain_route_next_request(route);
    // The stored ConMonMessage's length is read from its own head (big-endian, at offset 2), and
    // that many bytes, head included, are wrapped into a control message for the lookup's node.
    const std::uint16_t length = ByteReader(w.message, kConMonHeadSize).be16(2);
    std::size_t built = 0;
    SdkError e = BuildDomainControlMessage(
        Buffer(route), kDomainMessageCapacity,
        domain_route_request_to(route, DomainEndpoint{w.lookup->node, 0}, sequence), w.message,
        length, &built);
    if (e != SdkError::SUCCESS) {
        ConMonWarning("Error writing control message (%s)\n", SdkErrorText(e, 0).c_str());
        return e;
    }
    // The message is sent straight from the shared buffer, before anything else can build there.
    e = domain_facility_send_message(route->facility, route->consumer, Buffer(route), built);
    if (e != SdkError::SUCCESS) {
        ConMonWarning("Error sending packet (%s)\n", SdkErrorText(e, 0).c_str());
        return e;
    }
    if (w.entry != nullptr) w.entry->sequence = sequence;
    return SdkError::SUCCESS;
}

// Cancels first, so an empty list leaves the timer off. The list is in submission order rather
// than deadline order, so every deadline is scanned. For example, deadlines of 5 s and 3 s at a
// current time of 1 s arm the timer for 2 s; a deadline already past gives negative seconds and is
// clamped to a zero delay, so the timer fires at once.
void ArmQueueTimer(DomainRoute* route) {
    event_timer_cancel(route->queueTimer);
    if (route->waiting.empty()) return;
    EventTime earliest = route->waiting.front()->deadline;
    for (const auto& w : route->waiting)
        if (EventTimeCompare(w->deadline, earliest) < 0) earliest = w->deadline;
    EventTime delay = EventTimeSub(earliest, event_loop_now(route->client->loop));
    if (delay.sec < 0) delay = EventTime{};
    IgnoreResult(event_timer_arm(route->queueTimer, delay),
                 "a live timer of our own fails to arm only without memory");
}

}  // namespace

// Case-insensitive, so names that differ only in case share one lookup.
DomainLookup* domain_route_find_lookup(DomainRoute* route, const char* name) {
    for (auto& lookup : route->lookups)
        if (strcasecmp(lookup->name, name) == 0) return lookup.get();
    return nullptr;
}

SdkError domain_route_add_lookup(DomainRoute* route, const char* name, DomainLookup** out) {
    *out = nullptr;
    auto lookup = std::unique_ptr<DomainLookup>(new (std::nothrow) DomainLookup);
    if (lookup == nullptr) return SdkError::NOMEMORY;
    // At most 31 characters are copied; the value-initialized last byte stays zero, so the name is
    // always terminated.
    std::strncpy(lookup->name, name, kLookupNameMax);
    // The list takes ownership before the browse starts; if starting fails, the lookup is erased
    // again and *out stays null.
    DomainLookup* added = lookup.get();
    route->lookups.push_back(std::move(lookup));
    const SdkError e = domain_route_start_lookup(route, added);
    if (e != SdkError::SUCCESS) {
        std::erase_if(route->lookups, [&](const auto& l) { return l.get() == added; });
        return e;
    }
    *out = added;
    return SdkError::SUCCESS;
}

SdkError domain_route_start_lookup(DomainRoute* route, DomainLookup* lookup) {
    // Without the Domain Manager the lookup starts when the connection comes up.
    if (domain_facility_connected(route->facility) != 2) return SdkError::SUCCESS;
    // The counter skips 0 when it wraps, so the request id's low half is never zero and the id can
    // never read as "no browse". The consumer fills the high 16 bits: consumer 3 with counter 7
    // gives 0x00030007.
    std::uint16_t counter = ++route->browseCounter;
    if (counter == 0) counter = ++route->browseCounter;
    DomainBrowseSubscribeFields f;
    std::memcpy(f.domainId, route->client->domainId, kDomainIdSize);
    f.requestId = static_cast<std::uint32_t>(route->consumer) << 16 | counter;
    f.filterFlags = kBrowseFilterName;
    f.deviceName = lookup->name;
    const std::uint16_t sequence = domain_route_next_request(route);
    std::size_t length = 0;
    SdkError e = BuildDomainBrowseSubscribe(
        Buffer(route), kDomainMessageCapacity,
        domain_route_request_to(route, kDomainManagerEndpoint, sequence), f, &length);
    // No completion and no handle are asked for, so no PendingRequest entry is taken; the response
    // is matched by browseSequence instead.
    if (e == SdkError::SUCCESS)
        e = domain_route_send(route, length, sequence, kDomainBrowseSubscribe, nullptr, nullptr);
    if (e != SdkError::SUCCESS) return e;
    // Set only after a successful send, so a lookup whose subscribe failed still reads as having
    // no browse.
    lookup->browseId = f.requestId;
    lookup->browseSequence = sequence;
    return SdkError::SUCCESS;
}

void domain_route_remove_lookup(DomainRoute* route, DomainLookup* lookup, SdkError result,
                                bool cancel) {
    // The cancel goes out while the lookup still exists and its browseId can still be read.
    if (cancel && lookup->browseId != 0) domain_route_cancel_browse(route, lookup->browseId);
    std::vector<Completion> done;
    // Waiting messages without an entry are dropped with no completion.
    std::erase_if(route->waiting, [&](const auto& w) {
        if (w->lookup != lookup) return false;
        if (w->entry != nullptr) done.push_back({w->entry, result});
        return true;
    });
    std::erase_if(route->lookups, [&](const auto& l) { return l.get() == lookup; });
    // Rearmed before the completions run, since the removed messages may have held the earliest
    // deadline; the lookup pointer is invalid from the erase on.
    ArmQueueTimer(route);
    RunCompletions(route, done);
}

void domain_route_cancel_browse(DomainRoute* route, std::uint32_t browseId) {
    // Uses the same connected test as domain_route_start_lookup; the cancel is sent without an
    // entry, so its response only reaches domain_route_browse_block.
    if (domain_facility_connected(route->facility) != 2) return;
    const std::uint16_t sequence = domain_route_next_request(route);
    std::size_t length = 0;
    if (BuildDomainBrowseCancel(Buffer(route), kDomainMessageCapacity,
                                domain_route_request_to(route, kDomainManagerEndpoint, sequence),
                                browseId, &length) == SdkError::SUCCESS)
        IgnoreResult(
            domain_route_send(route, length, sequence, kDomainBrowseCancel, nullptr, nullptr),
            "a cancel that is not sent only leaves the lookup to end at its bound");
}

bool domain_route_has_waiting(DomainRoute* route, const DomainLookup* lookup) {
    for (const auto& w : route->waiting)
        if (w->lookup == lookup) return true;
    return false;
}

void domain_route_schedule_pass(DomainRoute* route) {
    // The queue timer stays off until the pass rearms it; passScheduled keeps repeated calls from
    // arming the pass timer again while a pass is pending.
    event_timer_cancel(route->queueTimer);
    if (route->passScheduled) return;
    route->passScheduled = true;
    IgnoreResult(event_timer_arm(route->passTimer, EventTime{}),
                 "a live timer of our own fails to arm only without memory");
}

void domain_route_arm_queue_timer(DomainRoute* route) {
    ArmQueueTimer(route);
}

void domain_route_process_waiting(DomainRoute* route) {
    // The time is read once, so every deadline in this scan is compared with the same moment.
    const EventTime now = event_loop_now(route->client->loop);
    std::vector<Completion> done;
    std::erase_if(route->waiting, [&](const auto& w) {
        // Once the node is known, a probe has its answer: it completes with SUCCESS and sends
        // nothing.
        if (w->lookup->node != 0 && w->probe) {
            if (w->entry != nullptr) done.push_back({w->entry, SdkError::SUCCESS});
            return true;
        }
        if (w->lookup->node != 0) {
            // A successful send completes nothing here, so the entry waits for the device's
            // response; only a failed send completes it, with the send's error.
            const SdkError e = SendWaiting(route, *w);
            if (e != SdkError::SUCCESS && w->entry != nullptr) done.push_back({w->entry, e});
            return true;
        }
        // A message whose device is still unknown expires when its deadline is reached; otherwise
        // it stays in the queue.
        if (EventTimeCompare(now, w->deadline) >= 0) {
            if (w->entry != nullptr) done.push_back({w->entry, SdkError::NOTFOUND});
            return true;
        }
        return false;
    });
    ArmQueueTimer(route);
    RunCompletions(route, done);
}

void domain_route_browse_block(DomainRoute* route, const DomainMessageHead* head,
                               const DomainBlock* block) {
    const bool request = head->kind == kDomainKindRequest;
    switch (block->type) {
        case kDomainBrowseSubscribe: {
            // Browse subscribe and browse cancel requests are answered as not supported; only
            // responses to the route's own requests are handled.
            if (request) return domain_route_answer(route, head, block, kDomainStatusNotSupported);
            DomainLookup* lookup = FindByBrowseSequence(route, block->sequence);
            if (lookup == nullptr) return;
            if (block->status != 0) {
                // Refused: the subscription never ran, so there is nothing to cancel.
                return domain_route_remove_lookup(
                    route, lookup, DomainBrowseRefusalToSdkError(block->status), false);
            }
            DeviceUpdate update;
            // Only a response that carries fixed fields is decoded, and any record in it is
            // applied as a device update would be.
            if (block->fixedLength != 0 &&
                DecodeDeviceUpdate(block->bytes, block->length, &update) && update.hasRecord)
                ApplyRecord(route, lookup, update.record);
            return;
        }
        case kDomainBrowseCancel:
            if (request) domain_route_answer(route, head, block, kDomainStatusNotSupported);
            return;
        case kDomainDeviceUpdate: {
            // Device updates arrive as requests from the Domain Manager, and responses to them are
            // ignored. An update that cannot be decoded, or that names no running browse, is
            // answered as malformed; any other is acknowledged before it is applied.
            if (!request) return;
            DeviceUpdate update;
            DomainLookup* lookup = nullptr;
            if (DecodeDeviceUpdate(block->bytes, block->length, &update))
                lookup = FindByBrowse(route, update.requestId);
            if (lookup == nullptr)
                return domain_route_answer(route, head, block, kDomainStatusMalformed);
            domain_route_answer(route, head, block, kDomainStatusOk);
            if (update.ended()) {
                // The Domain Manager ended the browse: the subscription is gone already.
                lookup->browseId = 0;
                return domain_route_remove_lookup(route, lookup, SdkError::NOTFOUND, false);
            }
            if (update.hasRecord) ApplyRecord(route, lookup, update.record);
            return;
        }
        default:
            return;
    }
}
