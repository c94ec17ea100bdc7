#pragma once

#include <cstddef>
#include <cstdint>

#include "dante/conmon/conmon_message.h"
#include "dante/conmon/local_events.h"
#include "dante/conmon/local_requests.h"
#include "dante/runtime/sdk_error.h"

// The program's end of the Dante control and monitoring system. A ConMonClient keeps a
// connection to the local ConMon service (UDP 127.0.0.1:8900) and asks it to send control
// messages to named devices, to forward the status messages of devices it subscribes to and to
// deliver the channel types it registers for. The service answers requests and pushes events;
// the client hands them to the callbacks and handlers its owner installed.
//
// Every function is called with DanteLock held; callbacks and handlers run inside those calls
// or inside EventLoop passes.

struct ConMonClient;
struct PendingRequest;  // a request handle: valid until its completion has run
struct DanteContext;

// Channel types, and the two handler slots of each: index 0 for the client's own messages,
// index 1 for messages from remote devices.
enum ConMonChannelType : std::uint16_t {
    kChannelControl = 0,
    kChannelMetering = 1,
    kChannelStatus = 2,
    kChannelBroadcast = 3,
    kChannelLocal = 4,
    kChannelSerial = 5,
    kChannelKeepalive = 6,
    kChannelVendorBroadcast = 7,
    kChannelMonitoring = 8,
};
constexpr std::uint16_t kChannelTypeCount = 9;
constexpr std::uint16_t kChannelIndexLocal = 0;
constexpr std::uint16_t kChannelIndexRemote = 1;
constexpr std::size_t kHandlerSlots = kChannelTypeCount * 2;
constexpr std::size_t kSubscriptionSlots = 96;
constexpr std::size_t kPendingRequestSlots = 10;
// control, status, broadcast, local, keepalive, monitoring: none opens a socket of its own.
constexpr std::uint32_t kTransportChannelMask = 0x15D;
constexpr std::uint16_t kLocalServicePort = 8900;

// "control", "metering", ...; "???" for other values.
const char* conmon_channel_type_name(std::uint16_t type);

// The creation record. conmon_client_config_init zero-fills it and sets the values every
// client of this program uses; the caller may change them before conmon_client_new.
struct ClientConfig {
    char name[32];                  // zero-terminated, at most 31 characters
    std::uint32_t serviceAddress;   // IPv4, host byte order; 0 = unset (127.0.0.1)
    std::uint16_t servicePort;      // 0 = 8900
    std::uint16_t protocolVersion;  // 0x1503
    std::uint32_t channelMask;      // bit t: channel type t may be registered and subscribed
    std::uint16_t remoteUnicastPort;
    std::uint32_t vendorBroadcastValue;  // domain route only; 0 here
};
void conmon_client_config_init(ClientConfig* config, const char* name);
// A config on the heap, initialised as above (the transport keeps one per open).
SdkError conmon_client_config_new(const char* name, ClientConfig** out);
void conmon_client_config_delete(ClientConfig* config);

enum LocalConnectionState : int {
    NO_CONNECTION = 0,
    CONNECTING = 1,
    CONNECTED = 2,
    RECONNECT_PENDING = 3,
};
// "NO_CONNECTION", ...; "???" for other values.
const char* conmon_client_state_name(int state);

// Event flags reported through the event-flags callback.
enum ConMonEventFlag : std::uint32_t {
    kEventDomainChanging = 0x01,
    kEventDomainChanged = 0x02,
    kEventDdmConnectionChanged = 0x04,
    kEventLocalConnectionChanged = 0x08,
    kEventLocalReadyChanged = 0x10,
    kEventRemoteReadyChanged = 0x20,
    kEventMaxBodySizeChanged = 0x40,
};
struct ConMonEventInfo {
    ConMonClient* client;
    std::uint32_t flags;
};

// One ConMon message as a handler sees it: the decoded head, the head's bytes and the body.
// `bodyLength` is the head's length less 24, never more than the bytes that arrived.
struct ConMonMessageView {
    ConMonHead head;
    const std::uint8_t* bytes;  // the 24-byte head, followed by the body
    const std::uint8_t* body;
    std::uint16_t bodyLength;
};

// One entry of the client's subscription table.
struct ConMonSubscription {
    bool inUse;
    std::uint16_t channelType;
    char deviceName[33];
    bool hasIdentity;  // the service has reported the subscribed device's identity
    DeviceIdentity identity;
    bool hasAddresses;
    std::uint8_t addresses[kSubscriptionAddressSize];
    std::uint16_t value46, value48;
    std::uint8_t value50, value51;
};

using ConMonClientFn = void (*)(ConMonClient* client);
using ConMonEventFlagsFn = void (*)(const ConMonEventInfo* info);
using ConMonSubscriptionsChangedFn = void (*)(ConMonClient* client, std::size_t count,
                                              const ConMonSubscription* const* changed);
using ConMonCompletionFn = void (*)(ConMonClient* client, PendingRequest* request, SdkError result);
using ConMonChannelHandler = void (*)(ConMonClient* client, std::uint16_t channelType,
                                      std::uint16_t index, const ConMonMessageView* message,
                                      const std::uint8_t* body);

// --- lifetime -------------------------------------------------------------------------------

// INVALIDPARAMETER without a context or config; INVALIDDATA when the context has no runtime,
// or its domain facility reports a mode other than 1, 2 or 3; NOMEMORY.
SdkError conmon_client_new(DanteContext* context, const ClientConfig* config, ConMonClient** out);
// Disconnects (conmon_client_local_disconnect) and releases everything. Null is ignored.
void conmon_client_delete(ConMonClient* client);

// --- context and callbacks ------------------------------------------------------------------

void conmon_client_set_context(ConMonClient* client, void* context);
void* conmon_client_get_context(const ConMonClient* client);
void conmon_client_set_connection_state_changed_callback(ConMonClient* client, ConMonClientFn fn);
void conmon_client_set_networks_changed_callback(ConMonClient* client, ConMonClientFn fn);
void conmon_client_set_dante_device_name_changed_callback(ConMonClient* client, ConMonClientFn fn);
void conmon_client_set_dns_domain_name_changed_callback(ConMonClient* client, ConMonClientFn fn);
void conmon_client_set_subscriptions_changed_callback(ConMonClient* client,
                                                      ConMonSubscriptionsChangedFn fn);
void conmon_client_set_event_flags_callback(ConMonClient* client, ConMonEventFlagsFn fn);

// --- state ----------------------------------------------------------------------------------

LocalConnectionState conmon_client_state(const ConMonClient* client);
int conmon_client_is_local_ready(const ConMonClient* client);
int conmon_client_is_remote_ready(const ConMonClient* client);
// The current body limit: 1448 on the ad hoc route, 1320 on the domain route.
std::uint16_t conmon_client_max_body_size(const ConMonClient* client);
const char* conmon_client_get_dante_device_name(const ConMonClient* client);
const char* conmon_client_get_dns_domain_name(const ConMonClient* client);
DeviceIdentity conmon_client_get_identity(const ConMonClient* client);
const NetworkSet* conmon_client_get_networks(const ConMonClient* client);
std::uint16_t conmon_client_protocol_version(const ConMonClient* client);
// True while an event from the service is being handled.
bool conmon_client_is_busy(const ConMonClient* client);

// --- connection (the automatic connection to the local service) -----------------------------

SdkError conmon_client_local_auto_connect(ConMonClient* client);
SdkError conmon_client_local_disconnect(ConMonClient* client);

// --- requests -------------------------------------------------------------------------------

// Stores `handler` in slot (type, index) and registers for those messages with the service;
// a null handler deregisters. NOTINITIALISED when the type is outside the channel mask.
SdkError conmon_client_register_monitoring_messages(ConMonClient* client,
                                                    ConMonCompletionFn completion,
                                                    PendingRequest** request,
                                                    std::uint16_t channelType, std::uint16_t index,
                                                    ConMonChannelHandler handler);
// Subscribes to the named device's channel of that type.
SdkError conmon_client_subscribe(ConMonClient* client, ConMonCompletionFn completion,
                                 PendingRequest** request, std::uint16_t channelType,
                                 const char* deviceName);
// Asks the service to deliver a ConMon message to the named device. The completion reports the
// service's acceptance; nothing waits for the device. TRUNCATED above the body limit.
SdkError conmon_client_send_control_message(ConMonClient* client, ConMonCompletionFn completion,
                                            PendingRequest** request, const char* deviceName,
                                            std::uint16_t code, const std::uint8_t* vendorId,
                                            const std::uint8_t* body, std::uint16_t bodyLength,
                                            const DeliveryTimeout* timeout);

// Frees the slot of a request whose caller stopped waiting for it: its completion never runs
// and a late response finds nothing to complete. A null request does nothing; INVALIDPARAMETER
// for a request this client does not hold.
SdkError conmon_client_cancel_request(ConMonClient* client, PendingRequest* request);

// The name of the device a message came from, or null when the client cannot tell.
const char* conmon_client_get_message_source_name(const ConMonClient* client,
                                                  const ConMonMessageView* message);

// The subscription table (kSubscriptionSlots entries; unused ones have inUse false).
const ConMonSubscription* conmon_client_subscriptions(const ConMonClient* client);

// --- domains where both routes reach devices -------------------------------------------------
//
// A managed domain whose mode has bit 1 (local DNS-SD in use: mode 3, both, or mode 1 alone)
// has devices the Domain Manager knows and devices only the local service reaches. The client
// starts on the domain route there; its owner, which talks to one device, asks the Domain
// Manager whether it knows that device and, when it does not, moves the client to the local
// service. Mode 2 (the Domain Manager alone) and the ad-hoc domain have one route only.

// True in such a domain.
bool conmon_client_domain_mixed(const ConMonClient* client);
// Asks the Domain Manager whether it knows the device: the completion gets SUCCESS once it
// names the device, NOTFOUND when it ends the lookup or `timeout` (2 s when none) passes first,
// the refusal's error when it refuses the lookup. Nothing is sent to the device. INVALIDSTATE
// while the domain is unknown or ad hoc; NOTSUPPORTED without a domain facility.
SdkError conmon_client_find_device(ConMonClient* client, ConMonCompletionFn completion,
                                   PendingRequest** request, const char* deviceName,
                                   const DeliveryTimeout* timeout);
// In such a domain, true sends every request through the local service, false (the start)
// through the Domain Manager. Nothing registered or subscribed moves with it: choose first.
// INVALIDSTATE in any other domain. A change of domain goes back to the Domain Manager.
SdkError conmon_client_use_local_route(ConMonClient* client, bool local);
// Where requests to other devices go now, for messages: "the Domain Manager", "the local ConMon
// service", or "no route" while the domain is not known.
const char* conmon_client_route_name(const ConMonClient* client);

// --- domain seam ----------------------------------------------------------------------------

// The runtime's domain facility reports its mode (bit 1 local DNS-SD, bit 2 the Domain Manager:
// 1 ad hoc, 2 managed domain, 3 both) and the 16-byte
// identity of the client's domain (all 0xFF: no domain, all zero: not yet known). The client
// chooses its route and body limit from them and raises the matching event flags.
void conmon_client_domain_changed(ConMonClient* client, int mode, const std::uint8_t* domainId);

// --- EventLoop handlers (registered by the client itself) ----------------------------------

struct EventLoop;
struct EventTimer;
void ccl_handle_socket_event(EventLoop* loop, int fd, void* client);
void ccl_handle_send_keepalive(EventLoop* loop, EventTimer* timer, void* client);
void ccl_handle_connection_timeout(EventLoop* loop, EventTimer* timer, void* client);
