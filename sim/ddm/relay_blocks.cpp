// What the simulated Domain Manager does with each block a program sends.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/ddm/relay_internal.h"
#include "sim/unit/simulated_unit.h"

namespace {

// Channel type of the status channel: collectAnswers forwards unit answers only to subscriptions
// with this type.
constexpr std::uint16_t kStatusChannel = 2;
constexpr std::uint16_t kStatusFailed = 1;
constexpr std::uint16_t kStatusMalformed = 4;
// The longest ConMon body the route through a Domain Manager carries.
constexpr std::size_t kRouteMaxBody = 1320;
// Slots given per connection run from 1 to this; slot 0 means no slot.
constexpr std::size_t kSubscriptionSlots = 96;

// The program writes its node as 0 (it does not know it); the Domain Manager knows the
// connection and answers to a node of its own for it.
std::uint32_t SessionNode(RelaySessionId session) {
    // Keeps the session's low 24 bits under a fixed top byte: session 0x1000002 gives 0x7F000002,
    // so two sessions whose low 24 bits agree get the same node.
    return 0x7F000000u | static_cast<std::uint32_t>(session & 0xFFFFFF);
}

DomainMessageHead WithSessionNode(DomainMessageHead head, RelaySessionId session) {
    // Only a zero source node is replaced; a node the program wrote is kept.
    if (head.source.node == 0) head.source.node = SessionNode(session);
    return head;
}

// A removed unit's empty name never matches; each filter applies only when its flag is set, and
// the vendor filter compares the browse's eight vendor bytes with one fixed maker code.
bool Matches(const RelayBrowse& b, const RelayUnitEntry& u) {
    if (u.name.empty()) return false;
    if ((b.filterFlags & kBrowseFilterName) && !SameSimulatedUnitName(b.name, u.name)) return false;
    static const std::uint8_t kMaker[8] = {'V', 'o', 'r', 'n', 'a', 'E', 0, 0};
    if ((b.filterFlags & kBrowseFilterVendor) && std::memcmp(b.vendor, kMaker, 8) != 0)
        return false;
    return true;
}

// The device id goes in as sixteen hex digits and the process id in decimal.
std::string ConmonTxtOf(const RelayUnitEntry& u) {
    char id[32];
    std::snprintf(id, sizeof id, "id=0x%02x%02x%02x%02x%02x%02x%02x%02x", u.identity.deviceId[0],
                  u.identity.deviceId[1], u.identity.deviceId[2], u.identity.deviceId[3],
                  u.identity.deviceId[4], u.identity.deviceId[5], u.identity.deviceId[6],
                  u.identity.deviceId[7]);
    const std::string process = "process=" + std::to_string(u.identity.processId);
    return DeviceTxt({"txtvers=1", "cmcp_vers=4.2.1", "cmcp_min=4.0.0", id, process, "vid=VornaE",
                      "mf=VornaE", "model=_0000000000000008", "server_vers=4.2.1", "channels=0"});
}

}  // namespace

// With a unit the record carries node, name and host, plus the ConMon service with its port and
// TXT only when present is true. Without a unit no record is written and the update marks the end
// of the subscription.
void DdmRelay::Impl::sendUpdate(const RelayBrowse& browse, const RelayUnitEntry* unit, bool present,
                                std::uint32_t nowMs) {
    DeviceRecordFields fields;
    std::uint8_t record[1024];
    ByteWriter rw(record, sizeof record);
    if (unit != nullptr) {
        fields.node = unit->node;
        fields.name = unit->name;
        fields.host = unit->name + ".local";
        if (present) {
            fields.services = kDeviceServiceConmon;
            fields.port[DeviceRecord::slot(kDeviceServiceConmon)] = 8800;
            fields.txt[DeviceRecord::slot(kDeviceServiceConmon)] = ConmonTxtOf(*unit);
        }
        EncodeDeviceRecord(rw, fields);
    }
    std::uint8_t out[kDomainMessageCapacity];
    DomainMessageBuilder b(out, sizeof out);
    b.start(kDomainKindRequest, browse.peer.endpoint, kDomainManagerEndpoint);
    b.beginBlock(kDomainDeviceUpdate, nextSequence(), 0, kDeviceUpdateFixedLength);
    // Fixed fields: request id at 0, flags at 4, then the record's offset at 6 (as addBytes
    // returns it) and its length at 8.
    b.fixed32(0, browse.requestId);
    if (unit == nullptr) {
        b.fixed16(4, kDeviceUpdateEnded);
    } else {
        b.fixed16(4, faults.updateFlags);
        b.fixed16(6, b.addBytes(record, rw.size()));
        b.fixed16(8, static_cast<std::uint16_t>(rw.size()));
    }
    std::size_t length = 0;
    // A record that overflowed its buffer or a message that does not fit is dropped without
    // counting.
    if (!rw.ok() || b.finish(&length) != SdkError::SUCCESS) return;
    ++stats.deviceUpdates;
    queue(browse.peer.session, out, length, nowMs);
}

void DdmRelay::Impl::endBrowse(const RelayBrowse& browse, std::uint32_t nowMs) {
    sendUpdate(browse, nullptr, false, nowMs);
    ++stats.browsesEnded;
}

void DdmRelay::Impl::handleBlock(RelaySessionId session, const DomainMessageHead& received,
                                 const DomainBlock& block, std::uint32_t nowMs) {
    // Answers go to the node SessionNode gives when the program wrote 0.
    const DomainMessageHead head = WithSessionNode(received, session);
    const RelayPeer peer{session, head.source};
    std::uint8_t out[kDomainMessageCapacity];
    std::size_t length = 0;
    // Builds the response to this block with the given status and queues it; a build failure sends
    // nothing.
    auto respond = [&](std::uint16_t status) {
        if (BuildDomainResponse(out, sizeof out, head, block, status, &length) == SdkError::SUCCESS)
            queue(session, out, length, nowMs);
    };
    // Most block types are handled only as requests; the other kind falls to the break and gets no
    // answer.
    const bool request = head.kind == kDomainKindRequest;

    switch (block.type) {
        case kDomainBrowseSubscribe: {
            if (!request) break;
            DomainBrowseSubscribeFields f;
            if (ReadDomainBrowseSubscribe(block, &f) != SdkError::SUCCESS) {
                ++stats.malformed;
                return respond(kStatusMalformed);
            }
            // The refusal status is whatever the fault holds; the browse is not kept and sends no
            // updates.
            if (faults.refuseBrowse != 0) {
                ++stats.browsesRefused;
                return respond(faults.refuseBrowse);
            }
            ++stats.browseSubscribes;
            // Queued before the updates with the same due time, so the acceptance leaves first.
            respond(0);
            RelayBrowse browse;
            browse.peer = peer;
            browse.requestId = f.requestId;
            browse.filterFlags = f.filterFlags;
            browse.name = std::string(f.deviceName);
            std::memcpy(browse.vendor, f.vendorFilter, 8);
            if (!faults.unknownDevices) {
                for (const RelayUnitEntry& u : units) {
                    if (!Matches(browse, u)) continue;
                    sendUpdate(browse, &u, true, nowMs);
                    // Names are remembered so removeUnit knows which browses to update.
                    browse.seen.push_back(u.name);
                }
            }
            // With the endBrowses fault the end update follows the device updates at once and the
            // browse is not kept, so removeUnit never updates it.
            if (faults.endBrowses)
                endBrowse(browse, nowMs);
            else
                browses.push_back(std::move(browse));
            return;
        }
        case kDomainBrowseCancel: {
            if (!request) break;
            std::uint32_t requestId = 0;
            if (ReadDomainBrowseCancel(block, &requestId) != SdkError::SUCCESS) {
                ++stats.malformed;
                return respond(kStatusMalformed);
            }
            ++stats.browseCancels;
            // Only the same peer's browse with this request id is removed, and status 0 is sent
            // even when none matched.
            std::erase_if(browses, [&](const RelayBrowse& b) {
                return b.peer == peer && b.requestId == requestId;
            });
            return respond(0);
        }
        case kDomainDeviceUpdate:
            // A device update from a program is its answer to one of ours; sent as a request, it
            // is refused.
            if (request) return respond(kStatusFailed);
            ++stats.updateAnswers;
            if (block.status != 0) ++stats.updateRefusals;
            return;
        case kDomainControlMessage: {
            if (!request) break;
            DomainCarriedMessage m;
            ConMonHead conmon;
            RelayUnitEntry* unit = unitByNode(head.destination.node);
            // The carried message must read, its ConMon head must decode, and the length the head
            // gives must cover the head and fit in the carried data.
            if (ReadDomainCarriedMessage(block, &m) != SdkError::SUCCESS ||
                !DecodeConMonHead(m.data, m.dataLength, conmon) ||
                conmon.length < kConMonHeadSize || conmon.length > m.dataLength) {
                ++stats.malformed;
                return respond(kStatusMalformed);
            }
            const std::size_t body = conmon.length - kConMonHeadSize;
            // An unknown or removed node answers failed; a body longer than the route carries
            // answers malformed.
            if (unit == nullptr || !unit->unit || body > kRouteMaxBody) {
                ++stats.controlRefused;
                return respond(unit == nullptr || !unit->unit ? kStatusFailed : kStatusMalformed);
            }
            // Accepted before delivery: a delivery that fails still got status 0 and still counts
            // toward largestBody, but not toward controlMessages.
            respond(0);
            stats.largestBody = std::max<std::uint32_t>(stats.largestBody, body);
            if (!unit->deliver(conmon, m.data + kConMonHeadSize, body, nowMs)) return;
            ++stats.controlMessages;
            // Wakes run so it reads the unit's next due time and collects its answer on time.
            wake.notify_all();
            return;
        }
        case kDomainChannelMessage:
            // Only answers are counted; channel messages a program sends as requests are dropped
            // without an answer.
            if (!request) ++stats.channelAnswers;
            return;
        case kDomainRegister:
            if (!request) break;
            ++stats.registers;
            return respond(0);
        case kDomainSubscribe: {
            if (!request) break;
            DomainSubscribeFields f;
            if (ReadDomainSubscribe(block, &f) != SdkError::SUCCESS) {
                ++stats.malformed;
                return respond(kStatusMalformed);
            }
            ++stats.subscribes;
            // answerSubscribe queues its own response, with a slot when one is known.
            return answerSubscribe(peer, head, block, f, nowMs);
        }
        case kDomainAnnouncement:
            if (!request) break;
            ++stats.announcements;
            return respond(0);
        default:
            break;
    }
}

// Subscriptions are keyed by peer, channel type and device name. Unsubscribing removes a match and
// reports its slot; unsubscribing what does not exist reports slot 0. Subscribing again returns
// the slot already held.
void DdmRelay::Impl::answerSubscribe(const RelayPeer& peer, const DomainMessageHead& head,
                                     const DomainBlock& block, const DomainSubscribeFields& f,
                                     std::uint32_t nowMs) {
    auto same = [&](const RelaySubscription& s) {
        return s.peer == peer && s.channelType == f.channelType &&
               SameSimulatedUnitName(s.name, f.deviceName);
    };
    DomainSubscriptionRecord record;
    record.channelType = f.channelType;
    record.deviceName = f.deviceName;
    auto found = std::find_if(subscriptions.begin(), subscriptions.end(), same);
    std::uint16_t status = 0;
    if (!f.subscribe) {
        if (found != subscriptions.end()) {
            record.slot = found->slot;
            subscriptions.erase(found);
        }
    } else if (found != subscriptions.end()) {
        record.slot = found->slot;
    } else {
        // The lowest slot this program's end does not use yet.
        for (std::uint16_t slot = 1; slot <= kSubscriptionSlots && record.slot == 0; ++slot)
            if (std::none_of(
                    subscriptions.begin(), subscriptions.end(),
                    [&](const RelaySubscription& s) { return s.peer == peer && s.slot == slot; }))
                record.slot = slot;
        // All slots of this connection in use: the subscribe fails and nothing is kept.
        if (record.slot == 0)
            status = kStatusFailed;
        else
            subscriptions.push_back({peer, f.channelType, std::string(f.deviceName), record.slot});
    }
    // The unit's identity is filled in only when a unit with that name is known at this moment;
    // otherwise those fields keep their defaults.
    if (f.subscribe && status == 0)
        if (const RelayUnitEntry* unit = unitByName(f.deviceName)) {
            record.processId = unit->identity.processId;
            std::memcpy(record.deviceId, unit->identity.deviceId, 8);
        }
    DomainAddressing a;
    a.kind = kDomainKindResponse;
    a.destination = head.source;
    a.source = head.destination;
    a.sequence = block.sequence;
    a.status = status;
    std::uint8_t out[kDomainMessageCapacity];
    std::size_t length = 0;
    // A record goes back whenever a slot is known, also for an unsubscribe that removed one;
    // otherwise only a plain response with the status.
    SdkError err =
        record.slot != 0
            ? BuildDomainSubscriptionRecord(out, sizeof out, kDomainSubscribe, a, record, &length)
            : BuildDomainResponse(out, sizeof out, head, block, status, &length);
    if (err == SdkError::SUCCESS) queue(peer.session, out, length, nowMs);
}

// Each live unit's due answers are encoded once and sent as a separate channel message to every
// status-channel subscription naming that unit, from the unit's node; an answer that encodes to
// zero bytes is skipped.
void DdmRelay::Impl::collectAnswers(std::uint32_t nowMs) {
    for (RelayUnitEntry& unit : units) {
        if (!unit.unit) continue;
        for (const auto& answer : unit.unit->takeDue(nowMs)) {
            std::uint8_t message[kHostedAnswerCapacity];
            const std::size_t conmonLength = unit.encodeAnswer(answer, message);
            if (conmonLength == 0) continue;
            for (const RelaySubscription& s : subscriptions) {
                if (s.channelType != kStatusChannel || !SameSimulatedUnitName(s.name, unit.name))
                    continue;
                DomainAddressing a;
                a.kind = kDomainKindRequest;
                a.destination = s.peer.endpoint;
                a.source = DomainEndpoint{unit.node, 0};
                a.sequence = nextSequence();
                DomainCarriedMessage m;
                m.channelType = kStatusChannel;
                m.data = message;
                m.dataLength = static_cast<std::uint16_t>(conmonLength);
                m.deviceName = unit.name;
                std::uint8_t out[kDomainMessageCapacity];
                std::size_t length = 0;
                if (BuildDomainCarriedMessage(out, sizeof out, kDomainChannelMessage, a, m,
                                              &length) != SdkError::SUCCESS)
                    continue;
                // Counted once for each subscriber copy, not once for each answer.
                ++stats.channelMessages;
                queue(s.peer.session, out, length, nowMs);
            }
        }
    }
}
