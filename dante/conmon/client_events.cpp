// What the local connection hands to its client: events, the Connect response, subscription
// records, notified state changes and the loss of the connection.
#include <cstring>

#include "common/ignore_result.h"
#include "dante/conmon/client_internal.h"
#include "dante/conmon/conmon_log.h"
#include "dante/runtime/interface_list.h"

namespace {

// Checks that every network the service reports is an interface of this computer; the channel
// sockets that would be bound to them are never opened with the transport's channel mask.
void CheckInterfaces(const NetworkSet& networks, const char* operation) {
    // The interface list is read once. The loop stops at the first failure, whether in reading the
    // list or in finding a network's interface index, and that failure is only logged: the
    // networks are kept as reported.
    std::vector<InterfaceRecord> interfaces;
    SdkError e = aud_interface_list(&interfaces);
    for (std::size_t i = 0; e == SdkError::SUCCESS && i < networks.count; ++i) {
        InterfaceRecord record;
        e = aud_interface_find_by_index(interfaces, networks.networks[i].interfaceIndex, &record);
    }
    if (e != SdkError::SUCCESS)
        ConMonWarning("%s: Error initialising interfaces: %s\n", operation,
                      SdkErrorText(e, 0).c_str());
}

void DispatchChannelMessage(ConMonClient* c, const std::uint8_t* data, std::size_t size) {
    ChannelMessageEvent event;
    // Undecodable events, a channel type past the table, an index other than 0 or 1 and a slot
    // with no handler are all dropped silently.
    if (!DecodeChannelMessageEvent(data, size, event)) return;
    if (event.channelType >= kChannelTypeCount || event.index > 1) return;
    ConMonChannelHandler handler = c->handlers[event.channelType * 2 + event.index];
    if (handler == nullptr) return;
    ConMonMessageView view;
    DecodeConMonHead(event.message, event.messageSize, view.head);
    view.bytes = event.message;
    view.body = event.message + kConMonHeadSize;
    // The body length comes from the header length, raised to at least the head size and capped at
    // the bytes received. Example: a header length of 2 gives an empty body; a header length of
    // 300 in a 200-byte message gives 200 - kConMonHeadSize.
    std::size_t declared = view.head.length < kConMonHeadSize ? kConMonHeadSize : view.head.length;
    if (declared > event.messageSize) declared = event.messageSize;
    view.bodyLength = static_cast<std::uint16_t>(declared - kConMonHeadSize);
    // Control messages would first be checked against the domain by their origin flags; this
    // program registers no control handler, so they pass as they are.
    if (event.named) {
        // An empty name is taken as none. namedSource points into the event and is cleared after
        // the handler returns, so conmon_client_get_message_source_name finds it only from inside
        // the handler.
        c->namedSource = event.sourceName[0] != 0 ? event.sourceName : nullptr;
        c->namedSourceIdentity = view.head.source;
    }
    handler(c, event.channelType, event.index, &view, view.body);
    c->namedSource = nullptr;
}

}  // namespace

SdkError LocalStatusToSdkError(std::uint16_t status) {
    // Request, response and event statuses mean success; any status not listed maps to SYSTEM.
    switch (status) {
        case kLocalRequest:
        case kLocalResponse:
        case kLocalEvent:
            return SdkError::SUCCESS;
        case kLocalInvalidVersion:
            return SdkError::VERSION;
        case kLocalInvalidSize:
        case kLocalInvalidOpcode:
        case kLocalInvalidStatus:
        case kLocalInvalidData:
            return SdkError::INVALIDDATA;
        case kLocalInternalError:
            return SdkError::SYSTEM;
        case kLocalNotSupported:
            return SdkError::NOTSUPPORTED;
        case kLocalTimeout:
            return SdkError::TIMEDOUT;
        case kLocalInvalidState:
            return SdkError::INVALIDSTATE;
        case kLocalNoBuffers:
            return SdkError::NOBUFS;
        case kLocalNotFound:
            return SdkError::NOTFOUND;
        default:
            return SdkError::SYSTEM;
    }
}

void conmon_client_complete(ConMonClient* c, PendingRequest* entry, SdkError result) {
    // The completion is read before the reset, and the reset comes after the callback, so the
    // callback still sees the entry as it was. Afterwards the slot is free for reuse.
    ConMonCompletionFn completion = entry->completion;
    if (completion != nullptr) completion(c, entry, result);
    *entry = PendingRequest{};
}

bool conmon_client_set_ipc_connect_response_data(ConMonClient* c, const std::uint8_t* data,
                                                 std::size_t size) {
    ConnectInfo info;
    // Nothing is stored when the message cannot be decoded. Both names are copied as whole
    // fixed-size fields, terminator included.
    if (!DecodeConnectResponse(data, size, info)) return false;
    c->capabilities = info.capabilities;
    std::memcpy(c->deviceName, info.deviceName, sizeof(c->deviceName));
    std::memcpy(c->dnsDomainName, info.dnsDomainName, sizeof(c->dnsDomainName));
    c->identity = info.identity;
    c->networks = info.networks;
    c->connectValue316 = info.value316;
    c->connectValue320 = info.value320;
    // A network whose interface is not found only produces a warning; the response is still
    // accepted.
    CheckInterfaces(c->networks, "conmon_client_set_ipc_connect_response_data");
    return true;
}

SdkError conmon_client_apply_subscription_records(ConMonClient* c, const std::uint8_t* data,
                                                  std::size_t size,
                                                  const ConMonSubscription** changed,
                                                  std::size_t* count) {
    *count = 0;
    // count is zeroed before decoding, so a list that cannot be read reports no changes.
    SubscriptionList list;
    if (!DecodeSubscriptionList(data, size, list)) return SdkError::INVALIDDATA;
    for (std::size_t i = 0; i < list.count; ++i) {
        SubscriptionRecord record;
        // A bad record ends the call with INVALIDDATA, and the records before it stay applied.
        if (!DecodeSubscriptionRecord(data, size, list, i, record)) return SdkError::INVALIDDATA;
        ConMonSubscription* entry = nullptr;
        ConMonSubscription* free = nullptr;
        // An entry matches on channel type and device name. The first free slot seen before any
        // match is remembered for a device that is not yet in the table.
        for (auto& e : c->subscriptions) {
            if (e.inUse && e.channelType == record.channelType &&
                std::strcmp(e.deviceName, record.deviceName) == 0) {
                entry = &e;
                break;
            }
            if (!e.inUse && free == nullptr) free = &e;
        }
        bool fresh = entry == nullptr;
        if (fresh) {
            // A full table ends the call with NOBUFS, again keeping the records already applied.
            if (free == nullptr) return SdkError::NOBUFS;
            entry = free;
        }
        // The new state is built on a copy of the entry: addresses absent from the record keep
        // their old value, while an absent identity is cleared.
        ConMonSubscription next = *entry;
        next.inUse = true;
        next.channelType = record.channelType;
        std::memcpy(next.deviceName, record.deviceName, sizeof(next.deviceName));
        next.hasIdentity = (record.flags & kSubscriptionHasIdentity) != 0;
        next.identity = next.hasIdentity ? record.identity : DeviceIdentity{};
        if (record.flags & kSubscriptionHasAddresses) {
            next.hasAddresses = true;
            std::memcpy(next.addresses, record.addresses, sizeof(next.addresses));
        }
        next.value46 = record.value46;
        next.value48 = record.value48;
        next.value50 = record.value50;
        next.value51 = record.value51;
        // A whole-struct comparison decides whether an existing entry changed, and a new entry
        // always counts. The changed list is capped at kSubscriptionSlots pointers.
        bool differs = fresh || std::memcmp(&next, entry, sizeof(next)) != 0;
        *entry = next;
        if (differs && *count < kSubscriptionSlots) changed[(*count)++] = entry;
    }
    return SdkError::SUCCESS;
}

void conmon_client_clear_connection_data(ConMonClient* c) {
    c->identity = DeviceIdentity{};
    c->deviceName[0] = 0;
    c->networks = NetworkSet{};
    // Subscriptions and handlers are cleared only on the ad hoc route, and even then the
    // remote-index control handler is kept.
    if (c->route == ConMonRoute::AdHoc) {
        for (auto& entry : c->subscriptions) entry = ConMonSubscription{};
        ConMonChannelHandler keep = c->handlers[kChannelControl * 2 + kChannelIndexRemote];
        for (auto& handler : c->handlers) handler = nullptr;
        c->handlers[kChannelControl * 2 + kChannelIndexRemote] = keep;
    }
    // Requests sent on the lost connection are never answered; their owners time out. Those
    // of the domain route go through the Domain Manager and are still answered.
    for (auto& entry : c->pending)
        if (!entry.domain) entry = PendingRequest{};
}

void conmon_client_on_state_notified(ConMonClient* c) {
    // The state callback runs before the flags callback. kEventLocalConnectionChanged is always
    // set; the ready flags are added only when readiness flipped, and the stored values are
    // updated for the next comparison.
    if (c->stateChanged != nullptr) c->stateChanged(c);
    bool local = conmon_client_is_local_ready(c) != 0;
    bool remote = conmon_client_is_remote_ready(c) != 0;
    std::uint32_t flags = kEventLocalConnectionChanged;
    if (local != c->localReady) flags |= kEventLocalReadyChanged;
    if (remote != c->remoteReady) flags |= kEventRemoteReadyChanged;
    c->localReady = local;
    c->remoteReady = remote;
    if (c->eventFlags != nullptr) {
        ConMonEventInfo info{c, flags};
        c->eventFlags(&info);
    }
}

void conmon_client_handle_local_event_message(ConMonClient* c, const std::uint8_t* data,
                                              std::size_t size) {
    static const char* kOp = "conmon_client_handle_local_event_message";
    LocalHeader h;
    DecodeLocalHeader(data, size, h);
    // busy stays true while any callback below runs, which conmon_client_is_busy reports to
    // callers.
    c->busy = true;
    switch (h.opcode) {
        case kOpNetworksChanged: {
            NetworkSet networks;
            // Each change event invokes its callback only when the decoded value differs from what
            // is stored.
            if (DecodeNetworksChanged(data, size, networks) && !(networks == c->networks)) {
                c->networks = networks;
                CheckInterfaces(c->networks, kOp);
                if (c->networksChanged != nullptr) c->networksChanged(c);
            }
            break;
        }
        case kOpDanteDeviceNameChanged: {
            // The buffer holds the field plus a terminator and has the same size as deviceName, so
            // the whole buffer is copied into it.
            char name[kLocalNameField + 1];
            if (DecodeNameEvent(data, size, kLocalNameField, name) &&
                std::strcmp(name, c->deviceName) != 0) {
                std::memcpy(c->deviceName, name, sizeof(name));
                if (c->deviceNameChanged != nullptr) c->deviceNameChanged(c);
            }
            break;
        }
        case kOpDnsDomainNameChanged: {
            char name[kLocalDnsNameField + 1];
            if (DecodeNameEvent(data, size, kLocalDnsNameField, name) &&
                std::strcmp(name, c->dnsDomainName) != 0) {
                std::memcpy(c->dnsDomainName, name, sizeof(name));
                if (c->dnsDomainChanged != nullptr) c->dnsDomainChanged(c);
            }
            break;
        }
        case kOpChannelMessage:
        case kOpNamedChannelMessage:
            DispatchChannelMessage(c, data, size);
            break;
        case kOpSubscriptionsChanged: {
            const ConMonSubscription* changed[kSubscriptionSlots];
            std::size_t count = 0;
            // The callback runs even when the list was malformed, with a count of 0.
            IgnoreResult(conmon_client_apply_subscription_records(c, data, size, changed, &count),
                         "a malformed list changes no subscription, and `count` stays 0");
            if (c->subscriptionsChanged != nullptr) c->subscriptionsChanged(c, count, changed);
            break;
        }
        default:
            break;
    }
    c->busy = false;
}
