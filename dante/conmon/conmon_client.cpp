// Creation of a ConMonClient, its accessors and the requests its owner makes.
#include "dante/conmon/conmon_client.h"

#include <cstring>
#include <new>

#include "common/ignore_result.h"
#include "dante/conmon/client_internal.h"
#include "dante/conmon/conmon_log.h"
#include "dante/conmon/domain_route.h"
#include "dante/runtime/dante_runtime.h"

namespace {

// A control message whose vendor identity equals these eight bytes needs a body of at least
// kAudinateMinBody bytes.
constexpr std::uint8_t kAudinateVendorId[kVendorIdSize] = {'A', 'u', 'd', 'i', 'n', 'a', 't', 'e'};
constexpr std::uint16_t kAudinateMinBody = 8;
// These are the values of the low two bits of the facility's flags that
// conmon_client_join_domain_facility accepts.
constexpr int kModeAdHoc = 1;
constexpr int kModeManaged = 2;
constexpr int kModeBoth = 3;

bool HasDomainFacility(const ConMonClient* c) {
    // domainReported counts a facility that has reported through conmon_client_domain_changed even
    // when domainFacility was never set.
    return c->domainFacility != nullptr || c->domainReported;
}

// Only a domain facility can leave the domain unknown (all-zero identity).
bool DomainUnknown(const ConMonClient* c) {
    return c->route == ConMonRoute::None;
}

bool InMask(const ConMonClient* c, std::uint16_t type) {
    // Types of 32 or more are rejected before the shift, which would otherwise go past the width
    // of the 32-bit mask.
    return type < 32 && (c->config.channelMask & (1u << type)) != 0;
}

}  // namespace

const char* conmon_channel_type_name(std::uint16_t type) {
    static const char* const kNames[] = {"control",   "metering", "status",    "broadcast",
                                         "local",     "serial",   "keepalive", "vendor_broadcast",
                                         "monitoring"};
    return type < kChannelTypeCount ? kNames[type] : "???";
}

const char* conmon_client_state_name(int state) {
    static const char* const kNames[] = {"NO_CONNECTION", "CONNECTING", "CONNECTED",
                                         "RECONNECT_PENDING"};
    return state >= 0 && state <= 3 ? kNames[state] : "???";
}

void conmon_client_config_init(ClientConfig* config, const char* name) {
    std::memset(config, 0, sizeof(*config));
    if (name != nullptr) std::strncpy(config->name, name, sizeof(config->name) - 1);
    config->serviceAddress = 0x7F000001u;
    config->servicePort = kLocalServicePort;
    config->protocolVersion = kLocalVersionCurrent;
    config->channelMask = kTransportChannelMask;
}

SdkError conmon_client_config_new(const char* name, ClientConfig** out) {
    *out = new (std::nothrow) ClientConfig;
    if (*out == nullptr) return SdkError::NOMEMORY;
    conmon_client_config_init(*out, name);
    return SdkError::SUCCESS;
}

void conmon_client_config_delete(ClientConfig* config) {
    delete config;
}

SdkError conmon_client_new(DanteContext* context, const ClientConfig* config, ConMonClient** out) {
    // *out is cleared before any check, so a failed call never leaves a stale pointer; it is set
    // only once the client is fully built.
    if (out != nullptr) *out = nullptr;
    if (context == nullptr || config == nullptr || out == nullptr)
        return SdkError::INVALIDPARAMETER;
    DanteRuntime* runtime = dante_context_runtime(context);
    if (runtime == nullptr || dante_runtime_event_loop(runtime) == nullptr)
        return SdkError::INVALIDDATA;
    auto* c = new (std::nothrow) ConMonClient;
    if (c == nullptr) return SdkError::NOMEMORY;
    c->config = *config;
    // The copied name is terminated again in case the caller's config was not.
    c->config.name[sizeof(c->config.name) - 1] = 0;
    c->context = context;
    c->loop = dante_runtime_event_loop(runtime);
    // Without a domain facility the client is ad hoc with no domain; with one it takes its
    // mode and domain from the facility, which reports every later change.
    std::memset(c->domainId, 0xFF, sizeof(c->domainId));
    conmon_client_choose_route(c);
    ccl_init(c);
    SdkError e = SdkError::SUCCESS;
    // Allocation failure inside ccl_init shows only as null timers.
    if (c->local.keepaliveTimer == nullptr || c->local.connectionTimer == nullptr)
        e = SdkError::NOMEMORY;
    auto* facility = static_cast<DomainFacility*>(dante_runtime_domain_facility(runtime));
    if (e == SdkError::SUCCESS && facility != nullptr)
        e = conmon_client_join_domain_facility(c, facility);
    // Every failure, including one from the join, goes through the same teardown: leave the
    // facility, release the connection and free the client.
    if (e != SdkError::SUCCESS) {
        conmon_client_leave_domain_facility(c);
        ccl_release(c);
        delete c;
        return e;
    }
    *out = c;
    return SdkError::SUCCESS;
}

void conmon_client_delete(ConMonClient* c) {
    if (c == nullptr) return;
    // A null client is ignored. The connection is closed first, then the facility is left and the
    // connection released, in the reverse of the order they were set up.
    IgnoreResult(conmon_client_local_disconnect(c),
                 "a connection that is down already has nothing to close");
    conmon_client_leave_domain_facility(c);
    ccl_release(c);
    delete c;
}

void conmon_client_set_context(ConMonClient* c, void* context) {
    c->userContext = context;
}
void* conmon_client_get_context(const ConMonClient* c) {
    return c->userContext;
}
void conmon_client_set_connection_state_changed_callback(ConMonClient* c, ConMonClientFn fn) {
    c->stateChanged = fn;
}
void conmon_client_set_networks_changed_callback(ConMonClient* c, ConMonClientFn fn) {
    c->networksChanged = fn;
}
void conmon_client_set_dante_device_name_changed_callback(ConMonClient* c, ConMonClientFn fn) {
    c->deviceNameChanged = fn;
}
void conmon_client_set_dns_domain_name_changed_callback(ConMonClient* c, ConMonClientFn fn) {
    c->dnsDomainChanged = fn;
}
void conmon_client_set_subscriptions_changed_callback(ConMonClient* c,
                                                      ConMonSubscriptionsChangedFn fn) {
    c->subscriptionsChanged = fn;
}
void conmon_client_set_event_flags_callback(ConMonClient* c, ConMonEventFlagsFn fn) {
    c->eventFlags = fn;
}

int conmon_client_is_local_ready(const ConMonClient* c) {
    return c->local.state == CONNECTED ? 1 : 0;
}

int conmon_client_is_remote_ready(const ConMonClient* c) {
    // On the ad hoc route, remote devices count as reachable only while the local service is
    // connected and no domain change is in progress. On the domain route, readiness comes from the
    // facility's connection, where only 2 counts.
    switch (c->route) {
        case ConMonRoute::AdHoc:
            return conmon_client_is_local_ready(c) && !c->domainChanging ? 1 : 0;
        case ConMonRoute::Domain:
            return c->domainFacility != nullptr && domain_facility_connected(c->domainFacility) == 2
                       ? 1
                       : 0;
        case ConMonRoute::None:
            return 0;
    }
    return 0;
}

std::uint16_t conmon_client_max_body_size(const ConMonClient* c) {
    return c->bodyLimit;
}
const char* conmon_client_get_dante_device_name(const ConMonClient* c) {
    return c->deviceName;
}
const char* conmon_client_get_dns_domain_name(const ConMonClient* c) {
    return c->dnsDomainName;
}
DeviceIdentity conmon_client_get_identity(const ConMonClient* c) {
    return c->identity;
}
const NetworkSet* conmon_client_get_networks(const ConMonClient* c) {
    return &c->networks;
}
std::uint16_t conmon_client_protocol_version(const ConMonClient* c) {
    return c->config.protocolVersion;
}
bool conmon_client_is_busy(const ConMonClient* c) {
    return c->busy;
}
const ConMonSubscription* conmon_client_subscriptions(const ConMonClient* c) {
    return c->subscriptions;
}

SdkError conmon_client_register_monitoring_messages(ConMonClient* c, ConMonCompletionFn completion,
                                                    PendingRequest** request, std::uint16_t type,
                                                    std::uint16_t index,
                                                    ConMonChannelHandler handler) {
    static const char* kOp = "conmon_client_register_monitoring_messages";
    if (request != nullptr) *request = nullptr;
    ConMonLog("%s: starting\n", kOp);
    // The checks run in order: the type must be in the channel mask and known, and the index at
    // most kChannelIndexRemote. A remote index needs a known domain, and in mode 2 on the domain
    // route, index 0 and the local channel type are refused.
    if (!InMask(c, type) || type >= kChannelTypeCount) {
        ConMonLog("%s: not initialised\n", kOp);
        return SdkError::NOTINITIALISED;
    }
    if (index > kChannelIndexRemote) return SdkError::INVALIDPARAMETER;
    if (index != 0 && DomainUnknown(c)) return SdkError::INVALIDSTATE;
    if (c->domainMode == kModeManaged && c->route == ConMonRoute::Domain &&
        (index == 0 || type == kChannelLocal))
        return SdkError::INVALIDSTATE;
    // The handler is stored before any request is sent; a null handler clears the slot and selects
    // kOpDeregister below.
    c->handlers[type * 2 + index] = handler;
    // A remote index on the domain route goes through the domain route; index 0, or any index on
    // another route, goes to the local service. Example: index 1 on route Domain takes the domain
    // route, while index 1 on route AdHoc builds a local request.
    bool adHoc = index == 0 || c->route != ConMonRoute::Domain;
    if (adHoc && (type == kChannelSerial || type == kChannelVendorBroadcast)) {
        ConMonLog("%s: finished\n", kOp);
        return SdkError::SUCCESS;  // these arrive on the client's own sockets, not through the
                                   // service
    }
    if (!adHoc) {
        if (c->domainRoute == nullptr) return SdkError::NOTSUPPORTED;
        // The last argument tells the domain route whether this registers or deregisters.
        SdkError e = domain_route_register(c->domainRoute, completion, request, type, index, 0,
                                           handler != nullptr);
        ConMonLog("%s: finished\n", kOp);
        return e;
    }
    std::uint16_t value = 0;  // the metering port: the transport's mask opens no metering socket
    std::uint16_t length =
        BuildRegisterRequest(c->requestBuffer, c->config.protocolVersion,
                             handler != nullptr ? kOpRegister : kOpDeregister, type, index, value);
    SdkError e = ccl_send_request(c, length, completion, request);
    ConMonLog("%s: finished\n", kOp);
    return e;
}

SdkError conmon_client_subscribe(ConMonClient* c, ConMonCompletionFn completion,
                                 PendingRequest** request, std::uint16_t type,
                                 const char* deviceName) {
    static const char* kOp = "conmon_client_subscribe";
    if (request != nullptr) *request = nullptr;
    ConMonLog("%s: starting\n", kOp);
    if (!InMask(c, type) || type >= kChannelTypeCount) {
        ConMonLog("%s: not initialised\n", kOp);
        return SdkError::NOTINITIALISED;
    }
    // With no known domain nothing can be subscribed. On the domain route the request goes through
    // the domain route; otherwise a Subscribe request is built for the local service.
    if (c->route == ConMonRoute::None) return SdkError::INVALIDSTATE;
    if (c->route == ConMonRoute::Domain) {
        if (c->domainRoute == nullptr) return SdkError::NOTSUPPORTED;
        SdkError e =
            domain_route_subscribe(c->domainRoute, completion, request, type, deviceName, 0, true);
        ConMonLog("%s: finished\n", kOp);
        return e;
    }
    std::uint16_t length = BuildSubscribeRequest(c->requestBuffer, c->config.protocolVersion,
                                                 kOpSubscribe, type, 0, deviceName);
    // A name that does not fit the field would subscribe to some other device.
    if (length == 0) return SdkError::INVALIDPARAMETER;
    SdkError e = ccl_send_request(c, length, completion, request);
    ConMonLog("%s: finished\n", kOp);
    return e;
}

SdkError conmon_client_send_control_message(ConMonClient* c, ConMonCompletionFn completion,
                                            PendingRequest** request, const char* deviceName,
                                            std::uint16_t code, const std::uint8_t* vendorId,
                                            const std::uint8_t* body, std::uint16_t bodyLength,
                                            const DeliveryTimeout* timeout) {
    static const char* kOp = "conmon_client_send_control_message";
    if (request != nullptr) *request = nullptr;
    ConMonLog("%s: starting\n", kOp);
    // These checks come before any route is chosen: a known domain, a body within the current
    // route's limit, and the minimum body for the vendor identity above.
    if (DomainUnknown(c)) return SdkError::INVALIDSTATE;
    if (bodyLength > c->bodyLimit) return SdkError::TRUNCATED;
    if (vendorId != nullptr && std::memcmp(vendorId, kAudinateVendorId, kVendorIdSize) == 0 &&
        bodyLength < kAudinateMinBody) {
        ConMonLog("%s: message (body) size too small %u\n", kOp, static_cast<unsigned>(bodyLength));
        return SdkError::MSGSIZE;
    }
    // A null, empty or own device name targets this client itself.
    bool toSelf =
        deviceName == nullptr || deviceName[0] == 0 || std::strcmp(deviceName, c->deviceName) == 0;
    ConMonRoute route = ConMonRoute::AdHoc;
    // With no facility the message always goes ad hoc. Example: on the domain route, mode 3 sends
    // to another device through the domain route but to itself through the local service, and mode
    // 2 refuses a message to itself. A mode other than 1, 2 or 3 is refused.
    if (HasDomainFacility(c)) {
        // With local DNS-SD in use (alone or beside the Domain Manager) the client itself is
        // reached through the local service.
        if (c->domainMode == kModeAdHoc || c->domainMode == kModeBoth) {
            if (c->route == ConMonRoute::Domain && !toSelf) route = ConMonRoute::Domain;
        } else if (c->domainMode == kModeManaged) {
            if (c->route == ConMonRoute::Domain) {
                if (toSelf) return SdkError::INVALIDSTATE;
                route = ConMonRoute::Domain;
            }
        } else {
            return SdkError::INVALIDSTATE;
        }
    }
    if (route == ConMonRoute::Domain) {
        if (c->domainRoute == nullptr) return SdkError::NOTSUPPORTED;
        SdkError e =
            domain_route_send_control_message(c->domainRoute, completion, request, deviceName, code,
                                              vendorId, body, bodyLength, timeout);
        ConMonLog("%s: finished\n", kOp);
        return e;
    }
    std::uint16_t length =
        BuildSendMessageRequest(c->requestBuffer, c->config.protocolVersion, timeout, deviceName,
                                code, vendorId, body, bodyLength);
    // A length of 0 from the builder is taken as arguments that cannot form a request.
    if (length == 0) return SdkError::INVALIDPARAMETER;
    SdkError e = ccl_send_request(c, length, completion, request);
    ConMonLog("%s: finished\n", kOp);
    return e;
}

SdkError conmon_client_cancel_request(ConMonClient* c, PendingRequest* request) {
    // A null request is accepted as nothing to cancel.
    if (request == nullptr) return SdkError::SUCCESS;
    // The request is found by its address in the table; a pointer outside the table or to a free
    // slot gives INVALIDPARAMETER. The completion is not called, and a domain entry is also
    // removed from the domain route before its slot is freed.
    for (auto& entry : c->pending) {
        if (&entry != request) continue;
        if (!entry.inUse) return SdkError::INVALIDPARAMETER;
        if (entry.domain && c->domainRoute != nullptr)
            domain_route_forget_entry(c->domainRoute, &entry);
        entry = PendingRequest{};
        return SdkError::SUCCESS;
    }
    return SdkError::INVALIDPARAMETER;
}

const char* conmon_client_get_message_source_name(const ConMonClient* c,
                                                  const ConMonMessageView* message) {
    const DeviceIdentity& key = message->head.source;
    // The source is looked up in order: the client's own identity when it is not all zero, then
    // subscribed devices matched by sameDevice, then the name carried by the Named Channel Message
    // being handled.
    if (!c->identity.isZero() && key == c->identity) return c->deviceName;
    for (const auto& entry : c->subscriptions)
        if (entry.inUse && entry.hasIdentity && entry.identity.sameDevice(key))
            return entry.deviceName;
    if (c->namedSource != nullptr && key == c->namedSourceIdentity) return c->namedSource;
    return nullptr;
}
