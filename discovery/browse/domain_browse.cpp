/*
 * Keeps a device browse subscribed to the Domain Manager and turns the device updates it relays
 * into changes of the owner's tree. The owner's start and stop set `started`; ShouldBeActive joins
 * that with the facility's connection state and domain id, and start and update subscribe or
 * cancel to match. Subscribe keeps the request id and block sequence it sent. Blocks for this
 * consumer come through OnBlock to db_domain_browse_handle_block, which drops or refuses those
 * that do not match. Matching updates go through Apply into the tree, are answered with a status,
 * and call the owner's onChanged when the tree changed.
 */
#include "discovery/browse/domain_browse.h"

#include <cstring>
#include <new>

#include "common/ignore_result.h"
#include "dante/domain/device_record.h"
#include "dante/domain/domain_facility.h"
#include "dante/domain/domain_message_types.h"
#include "discovery/browse/browse_internal.h"
#include "discovery/browse/browse_log.h"
#include "discovery/browse/conmon_txt.h"

struct db_domain_browse {
    db_browse* owner = nullptr;
    DomainFacility* facility = nullptr;
    std::uint16_t consumer = 0;  // this browse's number in the facility
    bool started = false;
    std::uint16_t counter = 0;   // low half of request ids
    std::uint16_t sequence = 0;  // of this browse's request blocks
    bool subscribed = false;
    bool accepted = false;
    // The consumer number in the high 16 bits and a counter value in the low; DeviceUpdated
    // refuses updates carrying any other id.
    std::uint32_t requestId = 0;
    // The sequence of the last subscribe block; a subscribe response with another sequence is
    // ignored.
    std::uint16_t subscribeSequence = 0;
    // The refusal status and update tallies; db_domain_browse_state adds the live fields to a copy
    // of it.
    DbDomainBrowseState counts;
};

namespace {

constexpr std::uint16_t kFieldValue = 1;

// Wraps to 1, not 0, so request ids and sequences are never zero: from 65535 the next value is 1.
std::uint16_t Next(std::uint16_t* counter) {
    if (++*counter == 0) *counter = 1;
    return *counter;
}

bool ShouldBeActive(db_domain_browse* d) {
    // Inactive outside start and stop, or when the facility reports a connection state other than
    // 2.
    if (!d->started || domain_facility_connected(d->facility) != 2) return false;
    std::uint8_t id[16];
    std::uint32_t flags = 0, access = 0;
    domain_facility_summary(d->facility, id, &flags, &access);
    // A domain id of all zero or all 0xFF bytes is not a real domain, so nothing is subscribed.
    return !DomainIdIsAll(id, 0) && !DomainIdIsAll(id, 0xFF);
}

SdkError Subscribe(db_domain_browse* d) {
    db_browse* b = d->owner;
    DomainBrowseSubscribeFields f;
    std::uint32_t flags = 0, access = 0;
    domain_facility_summary(d->facility, f.domainId, &flags, &access);
    // Consumer 3 with the counter going to 7 gives 0x00030007.
    f.requestId = static_cast<std::uint32_t>(d->consumer) << 16 | Next(&d->counter);
    f.filterFlags = kBrowseFilterField30;
    // The owner's filter as it stands now; a later change reaches the Domain Manager only with the
    // next subscription.
    if (b->hasVendorFilter) {
        f.filterFlags |= kBrowseFilterVendor;
        std::memcpy(f.vendorFilter, b->vendorFilter, 8);
    }
    f.field30 = kFieldValue;
    DomainAddressing a;
    a.destination = kDomainManagerEndpoint;
    a.sequence = Next(&d->sequence);
    // The facility's one buffer: each message is built and sent before anything else writes it.
    std::uint8_t* message = domain_facility_message_buffer(d->facility);
    std::size_t length = 0;
    SdkError err = BuildDomainBrowseSubscribe(message, kDomainMessageCapacity, a, f, &length);
    if (err == SdkError::SUCCESS)
        err = domain_facility_send_message(d->facility, d->consumer, message, length);
    // A failed build or send leaves the subscription state untouched, so the next update tries
    // again.
    if (err != SdkError::SUCCESS) {
        db_browse_log("%s: Error sending browse subscription: %s\n", "db_domain_browse_subscribe",
                      SdkErrorName(err));
        return err;
    }
    // The tree is emptied so that only what this subscription reports stays in it; accepted waits
    // for the response.
    db_browse_tree_clear(&b->tree);
    d->subscribed = true;
    d->accepted = false;
    d->requestId = f.requestId;
    d->subscribeSequence = a.sequence;
    return SdkError::SUCCESS;
}

void Cancel(db_domain_browse* d) {
    // Nothing to cancel. Otherwise the flags drop before the send, so a lost cancel still leaves
    // this browse unsubscribed.
    if (!d->subscribed) return;
    d->subscribed = false;
    d->accepted = false;
    DomainAddressing a;
    a.destination = kDomainManagerEndpoint;
    a.sequence = Next(&d->sequence);
    std::uint8_t* message = domain_facility_message_buffer(d->facility);
    std::size_t length = 0;
    if (BuildDomainBrowseCancel(message, kDomainMessageCapacity, a, d->requestId, &length) ==
        SdkError::SUCCESS)
        IgnoreResult(domain_facility_send_message(d->facility, d->consumer, message, length),
                     "a browse whose message is not sent finds nothing and ends at its bound");
}

// The first label of a host name, at most 31 characters; the device name when there is none.
void HostLabel(const DeviceRecord& r, char out[kDbNameMax + 1]) {
    std::string_view host = r.host.empty() ? r.name : r.host;
    // No '.' gives npos, and substr then keeps the whole name: "amp-1.local." gives "amp-1".
    host = host.substr(0, host.find('.'));
    if (host.size() > kDbNameMax) host = host.substr(0, kDbNameMax);
    std::memcpy(out, host.data(), host.size());
    out[host.size()] = 0;
}

// Applies one record to the tree; the status the update is answered with.
std::uint16_t Apply(db_domain_browse* d, const DeviceRecord& r, bool* changed) {
    db_browse_tree* tree = &d->owner->tree;
    char name[kDbNameMax + 1];
    std::memcpy(name, r.name.data(), r.name.size());
    name[r.name.size()] = 0;
    // A record with no services removes the device; an unknown name is still answered Ok.
    if (r.services == 0) {
        db_browse_device* device = db_browse_tree_find(tree, name);
        if (device == nullptr) return kDomainStatusOk;
        db_browse_tree_remove_notify(tree, device);
        *changed = true;
        return kDomainStatusOk;
    }
    // A browse without the conmon type takes the update but keeps nothing of it.
    if ((d->owner->types & kDbTypeConmon) == 0) return kDomainStatusOk;
    const DeviceRecord::Service& conmon = r.service[DeviceRecord::slot(kDeviceServiceConmon)];
    // With no conmon service or no TXT, a known device loses its conmon data for network 0, and
    // changed records whether that did anything.
    if (!r.has(kDeviceServiceConmon) || conmon.txt.empty()) {
        if (const db_browse_device* device = db_browse_tree_find(tree, name))
            *changed |= db_browse_tree_conmon_lost(tree, device->name, 0);
        return kDomainStatusOk;
    }
    ConmonTxt txt;
    // A TXT in which ParseConmonTxt finds no record is refused as malformed.
    if (!ParseConmonTxt(conmon.txt.data(), conmon.txt.size(), &txt)) {
        db_browse_log("%s: Error parsing txt_record for conmon device \"%s\"\n",
                      "db_domain_browse_device_updated", name);
        return kDomainStatusMalformed;
    }
    char host[kDbNameMax + 1];
    HostLabel(r, host);
    bool differs = false;
    // Network 0 and port 0, with the host label as the device's host.
    if (db_browse_tree_conmon_resolved(tree, name, 0, host, 0, txt, &differs) !=
        SdkError::SUCCESS) {
        db_browse_log("%s: Error adding conmon device \"%s\" to tree\n",
                      "db_domain_browse_device_updated", name);
        return kDomainStatusFailed;
    }
    *changed |= differs;
    return kDomainStatusOk;
}

void Respond(db_domain_browse* d, const DomainMessageHead& head, const DomainBlock& block,
             std::uint16_t status) {
    std::uint8_t* message = domain_facility_message_buffer(d->facility);
    std::size_t length = 0;
    // The answer echoes the head and block with the status; when the build fails nothing is sent,
    // but the update is still counted.
    if (BuildDomainResponse(message, kDomainMessageCapacity, head, block, status, &length) ==
        SdkError::SUCCESS)
        IgnoreResult(domain_facility_send_message(d->facility, d->consumer, message, length),
                     "a browse whose message is not sent finds nothing and ends at its bound");
    // Only device updates are counted: Ok as applied, any other status as refused.
    if (block.type == kDomainDeviceUpdate) {
        if (status == kDomainStatusOk)
            ++d->counts.updatesApplied;
        else
            ++d->counts.updatesRefused;
    }
}

void TreeChanged(db_domain_browse* d) {
    db_browse* b = d->owner;
    // The tree's callback gets the owner browse, not the tree.
    if (b->tree.onChanged != nullptr) b->tree.onChanged(b);
}

// A device update (request) or a browse subscribe response that carries a record.
void DeviceUpdated(db_domain_browse* d, const DomainMessageHead& head, const DomainBlock& block,
                   bool answer) {
    DeviceUpdate u;
    std::uint16_t status = kDomainStatusOk;
    bool changed = false;
    // An undecodable block, no standing subscription, or the id of an earlier subscription is
    // refused as malformed and leaves the tree untouched.
    if (!DecodeDeviceUpdate(block.bytes, block.length, &u) || !d->subscribed ||
        u.requestId != d->requestId) {
        status = kDomainStatusMalformed;
    } else if (u.ended()) {
        // The Domain Manager ended the subscription: what it told us no longer holds.
        d->subscribed = false;
        d->accepted = false;
        changed = db_browse_tree_clear_notify(&d->owner->tree);
    } else {
        status = Apply(d, u.record, &changed);
    }
    // Only requests are answered, so a record in a subscribe response is applied silently;
    // onChanged fires after the answer.
    if (answer) Respond(d, head, block, status);
    if (changed) TreeChanged(d);
}

void OnBlock(void* user, const DomainMessageHead* head, const DomainBlock* block) {
    // Registered with the facility in db_domain_browse_new, with this browse as user.
    db_domain_browse_handle_block(static_cast<db_domain_browse*>(user), *head, *block);
}

}  // namespace

SdkError db_domain_browse_new(db_browse* owner, db_domain_browse** out) {
    *out = nullptr;
    DomainFacility* facility = domain_facility_of(owner->runtime);
    // No facility gives NOTFOUND, with nothing allocated.
    if (facility == nullptr) return SdkError::NOTFOUND;
    auto* d = new (std::nothrow) db_domain_browse;
    if (d == nullptr) return SdkError::NOMEMORY;
    d->owner = owner;
    d->facility = facility;
    // The facility assigns the consumer number that request ids and every send use.
    const SdkError err = domain_facility_add_consumer(facility, OnBlock, d, &d->consumer);
    if (err != SdkError::SUCCESS) {
        delete d;
        return err;
    }
    *out = d;
    return SdkError::SUCCESS;
}

void db_domain_browse_delete(db_domain_browse* d) {
    if (d == nullptr) return;
    // Cancel sends as this consumer, so it must come before the consumer is removed.
    Cancel(d);
    domain_facility_remove_consumer(d->facility, d->consumer);
    delete d;
}

SdkError db_domain_browse_start(db_domain_browse* d) {
    // Set even when inactive, so a later update can subscribe; the result is Subscribe's when it
    // sends.
    d->started = true;
    if (ShouldBeActive(d) && !d->subscribed) return Subscribe(d);
    return SdkError::SUCCESS;
}

void db_domain_browse_stop(db_domain_browse* d) {
    // The tree is left here; the owner clears it itself in db_browse_stop.
    d->started = false;
    Cancel(d);
}

void db_domain_browse_update(db_domain_browse* d) {
    const bool active = ShouldBeActive(d);
    if (active && !d->subscribed) {
        // A failed send leaves subscribed false, so the next update tries again.
        IgnoreResult(Subscribe(d),
                     "a browse whose subscription is not sent finds nothing and ends at its bound");
    } else if (!active && d->subscribed) {
        Cancel(d);
        // What a Domain Manager we no longer hear from said cannot be trusted.
        if (db_browse_tree_clear_notify(&d->owner->tree)) TreeChanged(d);
    }
}

void db_domain_browse_handle_block(db_domain_browse* d, const DomainMessageHead& head,
                                   const DomainBlock& block) {
    const bool request = head.kind == kDomainKindRequest;
    switch (block.type) {
        case kDomainBrowseSubscribe:
            // A subscribe request from the Domain Manager is not something this browse serves.
            if (request) return Respond(d, head, block, kDomainStatusNotSupported);
            // A response to an older subscription, or one arriving when none stands, is dropped
            // without reply.
            if (!d->subscribed || block.sequence != d->subscribeSequence) return;
            // A refusal ends the subscription and keeps its status; the next update, with the
            // conditions still met, subscribes again.
            if (block.status != 0) {
                db_browse_log("%s: Domain Manager refused the browse subscription (status %u)\n",
                              "db_domain_browse", static_cast<unsigned>(block.status));
                d->subscribed = false;
                d->counts.lastRefusal = block.status;
                return;
            }
            d->accepted = true;
            // The response may carry the first record when its fixed part is long enough; that
            // record is applied but not answered.
            if (block.fixedLength >= kDeviceUpdateFixedLength) DeviceUpdated(d, head, block, false);
            return;
        case kDomainBrowseCancel:
            // Cancel requests are answered NotSupported, and a cancel response needs nothing.
            if (request) Respond(d, head, block, kDomainStatusNotSupported);
            return;
        case kDomainDeviceUpdate:
            // Device update responses are ignored; only requests carry records to apply.
            if (request) DeviceUpdated(d, head, block, true);
            return;
        default:
            return;
    }
}

DbDomainBrowseState db_domain_browse_state(const db_domain_browse* d) {
    // The tallies come from counts, and the subscription fields are filled from the live state.
    DbDomainBrowseState s = d->counts;
    s.subscribed = d->subscribed;
    s.accepted = d->accepted;
    s.requestId = d->requestId;
    s.consumer = d->consumer;
    return s;
}
