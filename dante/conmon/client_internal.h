#pragma once

#include "dante/conmon/conmon_client.h"
#include "dante/runtime/event_loop.h"

struct DomainFacility;
struct DomainRoute;

// The records behind a ConMonClient, shared by the files that implement it. Nothing here is
// thread-safe: every access happens with DanteLock held.

struct PendingRequest {
    bool inUse = false;
    std::uint16_t sequence = 0;
    std::uint16_t opcode = 0;  // the block type on the domain route
    ConMonCompletionFn completion = nullptr;
    // Taken by the domain route: answered through the Domain Manager, never by the local
    // service. A waiting control message's entry has sequence 0 until it is sent.
    bool domain = false;
};

struct LocalConnection {
    ConMonClient* client = nullptr;
    bool automatic = false;
    int socket = -1;
    LocalConnectionState state = NO_CONNECTION;
    std::uint16_t nextSequence = 1;
    EventTimer* keepaliveTimer = nullptr;
    EventTimer* connectionTimer = nullptr;
    EventTime keepaliveInterval;
    EventTime connectionInterval;
    PendingRequest own;  // Connect and NULL requests; the main table never holds them
    bool addressResolved = false;
    std::uint32_t serviceAddress = 0;
    std::uint16_t servicePort = 0;
    // Datagrams that went out and came in, for tests that wait until both ends are quiet.
    std::uint32_t datagramsSent = 0;
    std::uint32_t datagramsReceived = 0;
};

enum class ConMonRoute : int { None = 0, AdHoc = 1, Domain = 2 };

struct ConMonClient {
    ClientConfig config{};
    DanteContext* context = nullptr;
    EventLoop* loop = nullptr;
    DomainFacility* domainFacility = nullptr;
    DomainRoute* domainRoute = nullptr;  // exists with a domain facility
    int facilityListener = 0;
    bool domainReported = false;  // the domain facility has reported through the seam
    int domainMode = 1;
    // In a domain where both routes reach devices: the owner chose the local service.
    bool mixedLocal = false;
    std::uint8_t domainId[16];
    bool domainChanging = false;

    LocalConnection local;

    DeviceIdentity identity;
    char deviceName[kLocalNameField + 1] = {};
    char dnsDomainName[kLocalDnsNameField + 1] = {};
    std::uint16_t capabilities = 0;
    NetworkSet networks;
    std::uint32_t connectValue316 = 0;
    std::uint32_t connectValue320 = 0;
    bool txMetering = false;

    ConMonRoute route = ConMonRoute::AdHoc;
    std::uint16_t bodyLimit = kConMonMaxBody;
    bool localReady = false;
    bool remoteReady = false;

    ConMonChannelHandler handlers[kHandlerSlots] = {};
    ConMonSubscription subscriptions[kSubscriptionSlots] = {};
    PendingRequest pending[kPendingRequestSlots];
    std::size_t lastTaken = kPendingRequestSlots - 1;

    ConMonClientFn stateChanged = nullptr;
    ConMonClientFn networksChanged = nullptr;
    ConMonClientFn deviceNameChanged = nullptr;
    ConMonClientFn dnsDomainChanged = nullptr;
    ConMonSubscriptionsChangedFn subscriptionsChanged = nullptr;
    ConMonEventFlagsFn eventFlags = nullptr;
    void* userContext = nullptr;

    bool busy = false;
    // While a Named Channel Message is handled: the name it carries and the identity of the
    // message it carries.
    const char* namedSource = nullptr;
    DeviceIdentity namedSourceIdentity;

    std::uint8_t requestBuffer[kLocalBufferSize];
    std::uint8_t receiveBuffer[kLocalBufferSize];
};

// Local connection (local_connection.cpp).
void ccl_init(ConMonClient* client);
void ccl_release(ConMonClient* client);
// Shared by sending (local_connection.cpp) and receiving (local_receive.cpp).
void ccl_to_state(ConMonClient* client, const char* cause, LocalConnectionState next,
                  const char* reason, bool notify);
// Closes the socket (after a Disconnect when `sayGoodbye`) and releases the own entry.
void ccl_close_socket(ConMonClient* client, bool sayGoodbye);
SdkError ccl_send_connect(ConMonClient* client, ConMonCompletionFn completion);
void ccl_release_own(LocalConnection& local);
void ccl_rearm_connection_timer(LocalConnection& local);
// Sends the request built in the request buffer on the ad hoc route.
SdkError ccl_send_request(ConMonClient* client, std::uint16_t length, ConMonCompletionFn completion,
                          PendingRequest** request);

// Client side of what the connection hands over (client_events.cpp, client_state.cpp).
void conmon_client_handle_local_event_message(ConMonClient* client, const std::uint8_t* data,
                                              std::size_t size);
// Applies a Connect response; false when the message cannot be read.
bool conmon_client_set_ipc_connect_response_data(ConMonClient* client, const std::uint8_t* data,
                                                 std::size_t size);
// Applies the subscription records of a response or event; the entries that are new or changed
// go to `changed` (room for kSubscriptionSlots). NOBUFS when the table is full.
SdkError conmon_client_apply_subscription_records(ConMonClient* client, const std::uint8_t* data,
                                                  std::size_t size,
                                                  const ConMonSubscription** changed,
                                                  std::size_t* count);
void conmon_client_clear_connection_data(ConMonClient* client);
// Called after a notified state change: the state callback, then the event flags.
void conmon_client_on_state_notified(ConMonClient* client);
void conmon_client_complete(ConMonClient* client, PendingRequest* entry, SdkError result);
SdkError LocalStatusToSdkError(std::uint16_t status);
std::uint16_t LocalHeaderOpcode(const std::uint8_t* data);

// The domain facility's side of the client (client_domain.cpp).
// Route and body limit from the domain identity: all 0xFF ad hoc, all zero none, else domain
// (or ad hoc where both routes reach devices and the owner chose the local service).
void conmon_client_choose_route(ConMonClient* client);
// Takes mode and domain from the facility (INVALIDDATA for a mode other than 1, 2 or 3), creates
// the domain route and listens to the facility.
SdkError conmon_client_join_domain_facility(ConMonClient* client, DomainFacility* facility);
void conmon_client_leave_domain_facility(ConMonClient* client);
// The domain is changing: the domain route is reset, the local service told to clear what it
// holds for remote devices, and the remote handlers and subscriptions forgotten.
void conmon_client_domain_changing(ConMonClient* client);
