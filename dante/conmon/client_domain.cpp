// The client's side of the runtime's domain facility: its registration, the route and body
// limit it takes from the current domain, and what a change of domain or of the Domain Manager
// connection does to its requests, handlers and subscriptions.
#include <cstring>

#include "common/ignore_result.h"
#include "dante/conmon/client_internal.h"
#include "dante/conmon/conmon_log.h"
#include "dante/conmon/domain_route.h"
#include "dante/domain/domain_facility.h"
#include "dante/domain/domain_message_types.h"

namespace {

// Recomputes remote readiness and adds kEventRemoteReadyChanged when it differs from the stored
// value. The new value is stored even with no callback set, so the next call compares against it.
void RaiseFlags(ConMonClient* c, std::uint32_t flags) {
    const bool remote = conmon_client_is_remote_ready(c) != 0;
    if (remote != c->remoteReady) flags |= kEventRemoteReadyChanged;
    c->remoteReady = remote;
    if (c->eventFlags != nullptr) {
        ConMonEventInfo info{c, flags};
        c->eventFlags(&info);
    }
}

// Registrations and subscriptions made through the old domain (or the lost Domain Manager)
// hold no longer.
void ForgetRemote(ConMonClient* c) {
    // Only the remote-index slot of each channel type is cleared, so handlers for local messages
    // stay; every subscription entry is reset.
    for (std::uint16_t type = 0; type < kChannelTypeCount; ++type)
        c->handlers[type * 2 + kChannelIndexRemote] = nullptr;
    for (auto& entry : c->subscriptions) entry = ConMonSubscription{};
}

// A change of mode alone skips conmon_client_domain_changing. A new identity runs it first, and
// since that leaves domainId untouched, conmon_client_domain_changed still sees the identity as
// new and announces it. The mode passed is the low two bits of the facility's flags.
void OnCurrentDomainChanged(void* user) {
    auto* c = static_cast<ConMonClient*>(user);
    std::uint8_t id[16];
    std::uint32_t flags = 0;
    domain_facility_summary(c->domainFacility, id, &flags, nullptr);
    if (std::memcmp(id, c->domainId, sizeof(id)) != 0) conmon_client_domain_changing(c);
    conmon_client_domain_changed(c, static_cast<int>(flags & 0x3), id);
}

void OnConnectedChanged(void* user) {
    auto* c = static_cast<ConMonClient*>(user);
    // Only a connection value of 2 counts as connected. Remote handlers and subscriptions are
    // dropped only when the connection is lost while the client is on the domain route.
    const bool connected = domain_facility_connected(c->domainFacility) == 2;
    if (c->domainRoute != nullptr) domain_route_connection_changed(c->domainRoute, connected);
    if (!connected && c->route == ConMonRoute::Domain) ForgetRemote(c);
    RaiseFlags(c, kEventDdmConnectionChanged);
}

}  // namespace

// The checks run in order, so an all-0xFF identity is ad hoc whatever the mode. Example: an
// identity that is neither all 0xFF nor all zero, in mode 3 with mixedLocal set, goes ad hoc with
// kConMonMaxBody. The same identity in mode 2 takes the domain route with kConMonMaxBodyDomain.
void conmon_client_choose_route(ConMonClient* c) {
    if (DomainIdIsAll(c->domainId, 0xFF)) {
        c->route = ConMonRoute::AdHoc;
        c->bodyLimit = kConMonMaxBody;
    } else if (DomainIdIsAll(c->domainId, 0x00)) {
        c->route = ConMonRoute::None;
        c->bodyLimit = kConMonMaxBody;
    } else if (c->mixedLocal && (c->domainMode & 1) != 0) {
        c->route = ConMonRoute::AdHoc;
        c->bodyLimit = kConMonMaxBody;
    } else {
        c->route = ConMonRoute::Domain;
        c->bodyLimit = kConMonMaxBodyDomain;
    }
}

SdkError conmon_client_join_domain_facility(ConMonClient* c, DomainFacility* facility) {
    std::uint8_t id[16];
    std::uint32_t flags = 0;
    domain_facility_summary(facility, id, &flags, nullptr);
    // Mode 3 (local DNS-SD and the Domain Manager both in use) is a domain the client works in
    // too: see conmon_client_domain_mixed.
    const int mode = static_cast<int>(flags & 0x3);
    // Mode 0 is refused before anything in the client is changed.
    if (mode == 0) return SdkError::INVALIDDATA;
    c->domainFacility = facility;
    c->domainMode = mode;
    std::memcpy(c->domainId, id, sizeof(id));
    conmon_client_choose_route(c);
    // If this call or adding the listener fails, domainFacility, the mode and the identity stay
    // set; conmon_client_new undoes the join through conmon_client_leave_domain_facility.
    SdkError e = domain_route_new(c, facility, &c->domainRoute);
    if (e != SdkError::SUCCESS) return e;
    DomainFacilityListener listener;
    listener.user = c;
    listener.connectedChanged = OnConnectedChanged;
    listener.currentDomainChanged = OnCurrentDomainChanged;
    return domain_facility_add_listener(facility, &listener, &c->facilityListener);
}

void conmon_client_leave_domain_facility(ConMonClient* c) {
    // facilityListener stays 0 until a listener has been added, so removal happens only when one
    // exists.
    if (c->facilityListener != 0)
        domain_facility_remove_listener(c->domainFacility, c->facilityListener);
    c->facilityListener = 0;
    domain_route_delete(c->domainRoute);
    c->domainRoute = nullptr;
}

void conmon_client_domain_changing(ConMonClient* c) {
    // domainChanging is set before RaiseFlags, so conmon_client_is_remote_ready reports the ad hoc
    // route as not ready until the new domain is reported.
    c->domainChanging = true;
    c->mixedLocal = false;  // the owner's choice was for the old domain's Domain Manager
    if (c->domainRoute != nullptr) domain_route_reset(c->domainRoute);
    // CLEAR_REMOTE goes out only when a domain is known and the local service is connected. A
    // failed send is only logged, and the rest of the reset goes on.
    if (c->route != ConMonRoute::None && c->local.state == CONNECTED) {
        const std::uint16_t length =
            BuildHeaderOnlyRequest(c->requestBuffer, c->config.protocolVersion, kOpClearRemote);
        const SdkError e = ccl_send_request(c, length, nullptr, nullptr);
        if (e != SdkError::SUCCESS)
            ConMonWarning("%s: error sending CLEAR_REMOTE message: %s\n",
                          "conmon_client_domain_changing", SdkErrorText(e, 0).c_str());
    }
    ForgetRemote(c);
    RaiseFlags(c, kEventDomainChanging);
}

void conmon_client_domain_changed(ConMonClient* c, int mode, const std::uint8_t* domainId) {
    // The old limit and the identity comparison are taken before the new values are stored, since
    // both compare against the old ones.
    const std::uint16_t oldLimit = c->bodyLimit;
    const bool newDomain = std::memcmp(domainId, c->domainId, sizeof(c->domainId)) != 0;
    c->domainReported = true;
    c->domainChanging = false;
    c->domainMode = mode;
    std::memcpy(c->domainId, domainId, sizeof(c->domainId));
    conmon_client_choose_route(c);
    if (newDomain && c->domainRoute != nullptr)
        IgnoreResult(domain_route_announce_domain(c->domainRoute),
                     "an unannounced domain leaves the route's lookups to fail at their bound");
    std::uint32_t flags = kEventDomainChanged;
    if (c->bodyLimit != oldLimit) flags |= kEventMaxBodySizeChanged;
    RaiseFlags(c, flags);
}

bool conmon_client_domain_mixed(const ConMonClient* c) {
    // Example: a facility reporting mode 3 (bit 0 set) with a real identity is mixed. Mode 2 is
    // not, and neither is an all-0xFF or all-zero identity in any mode.
    return (c->domainFacility != nullptr || c->domainReported) && (c->domainMode & 1) != 0 &&
           !DomainIdIsAll(c->domainId, 0xFF) && !DomainIdIsAll(c->domainId, 0x00);
}

SdkError conmon_client_find_device(ConMonClient* c, ConMonCompletionFn completion,
                                   PendingRequest** request, const char* deviceName,
                                   const DeliveryTimeout* timeout) {
    // The out pointer is cleared first, so no early return leaves the caller a stale request.
    if (request != nullptr) *request = nullptr;
    if (c->domainRoute == nullptr) return SdkError::NOTSUPPORTED;
    if (DomainIdIsAll(c->domainId, 0xFF) || DomainIdIsAll(c->domainId, 0x00))
        return SdkError::INVALIDSTATE;
    return domain_route_find_device(c->domainRoute, completion, request, deviceName, timeout);
}

SdkError conmon_client_use_local_route(ConMonClient* c, bool local) {
    if (!conmon_client_domain_mixed(c)) return SdkError::INVALIDSTATE;
    const std::uint16_t oldLimit = c->bodyLimit;
    c->mixedLocal = local;
    conmon_client_choose_route(c);
    // The event is raised even with no flags when the limit is unchanged, and RaiseFlags can still
    // add kEventRemoteReadyChanged.
    RaiseFlags(c, c->bodyLimit != oldLimit ? std::uint32_t{kEventMaxBodySizeChanged} : 0u);
    return SdkError::SUCCESS;
}

const char* conmon_client_route_name(const ConMonClient* c) {
    switch (c->route) {
        case ConMonRoute::AdHoc:
            return "the local ConMon service";
        case ConMonRoute::Domain:
            return "the Domain Manager";
        case ConMonRoute::None:
            break;
    }
    return "no route";
}
