#pragma once

// The domain route of one ConMon client: in a managed Dante domain the client reaches remote
// devices through the Domain Manager. Its requests travel as DomainMessages through the
// runtime's domain facility; a device is looked up by name with a browse subscription, and
// control messages for a device not yet found wait (2 s by default) until its node is known.
//
// Everything here runs with DanteLock held, inside the client's operations or processOnce
// passes (the facility's payload delivery and the route's timers).
#include <cstdint>
#include <memory>
#include <vector>

#include "dante/conmon/client_internal.h"
#include "dante/domain/domain_facility.h"
#include "dante/domain/domain_message_types.h"

// Room for a ConMonMessage waiting for its lookup: its head and up to 1460 body bytes.
inline constexpr std::size_t kWaitingBodyRoom = 1460;
// How long a control message waits for its device when the caller gives no time-out.
inline constexpr EventTime kDefaultDeliveryTimeout{2, 0};
inline constexpr EventTime kAnnouncementInterval{2, 0};
// Device names in lookups are Dante device names: at most 31 characters.
inline constexpr std::size_t kLookupNameMax = 31;

struct DomainLookup {
    char name[kLookupNameMax + 1] = {};
    std::uint32_t node = 0;            // 0 until a device update names it
    std::uint32_t browseId = 0;        // 0 while no browse runs
    std::uint16_t browseSequence = 0;  // request number of its browse subscribe
};

struct WaitingMessage {
    DomainLookup* lookup = nullptr;
    PendingRequest* entry = nullptr;  // none: the message completes nobody
    // Only asks whether the Domain Manager knows the device: completes with SUCCESS once the
    // lookup has a node, and sends nothing.
    bool probe = false;
    EventTime deadline;
    std::uint8_t message[kConMonHeadSize + kWaitingBodyRoom];
};

struct DomainRoute {
    ConMonClient* client = nullptr;
    DomainFacility* facility = nullptr;
    std::uint16_t consumer = 0;
    std::uint16_t browseCounter = 0;
    std::vector<std::unique_ptr<DomainLookup>> lookups;
    std::vector<std::unique_ptr<WaitingMessage>> waiting;  // in the order of submission
    std::uint16_t requestCounter = 1;
    std::uint16_t messageCounter = 1;
    EventTimer* queueTimer = nullptr;
    EventTimer* passTimer = nullptr;  // armed at once: the scheduled processing pass
    bool passScheduled = false;
    EventTimer* announcementTimer = nullptr;
    std::uint16_t announcementNumber = 0;
};

// --- lifetime (domain_route.cpp) --------------------------------------------------------------
// Registers the route as a consumer of the facility. NOMEMORY, or the facility's error.
SdkError domain_route_new(ConMonClient* client, DomainFacility* facility, DomainRoute** out);
// Cancels the running browse subscriptions and releases everything; no completion runs.
void domain_route_delete(DomainRoute* route);

// --- operations the client calls -----------------------------------------------------------
SdkError domain_route_send_control_message(DomainRoute* route, ConMonCompletionFn completion,
                                           PendingRequest** request, const char* deviceName,
                                           std::uint16_t code, const std::uint8_t* vendorId,
                                           const std::uint8_t* body, std::uint16_t bodyLength,
                                           const DeliveryTimeout* timeout);
SdkError domain_route_register(DomainRoute* route, ConMonCompletionFn completion,
                               PendingRequest** request, std::uint16_t channelType,
                               std::uint16_t index, std::uint16_t value, bool reg);
SdkError domain_route_subscribe(DomainRoute* route, ConMonCompletionFn completion,
                                PendingRequest** request, std::uint16_t channelType,
                                const char* deviceName, std::uint16_t value, bool subscribe);
// Whether the Domain Manager knows the device: the completion gets SUCCESS once a device update
// names it, NOTFOUND when its lookup ends or the time-out (2 s when none) passes first, and the
// refusal's error when the Domain Manager refuses the lookup. Needs a completion.
SdkError domain_route_find_device(DomainRoute* route, ConMonCompletionFn completion,
                                  PendingRequest** request, const char* deviceName,
                                  const DeliveryTimeout* timeout);
SdkError domain_route_announce_domain(DomainRoute* route);
// Fails every waiting message with NOTFOUND and releases all lookups.
void domain_route_reset(DomainRoute* route);
// Connected: starts the lookups that have no browse; disconnected: ends them all.
void domain_route_connection_changed(DomainRoute* route, bool connected);
// A request entry the caller gave up on: the waiting message holding it is dropped.
void domain_route_forget_entry(DomainRoute* route, PendingRequest* entry);

// --- shared by the route's files ---------------------------------------------------------------
std::uint16_t domain_route_next_request(DomainRoute* route);
// Sends the message built in the facility's buffer; takes a PendingRequest entry first when a
// completion or a handle is asked for (none free: NOBUFS).
SdkError domain_route_send(DomainRoute* route, std::size_t length, std::uint16_t sequence,
                           std::uint16_t type, ConMonCompletionFn completion,
                           PendingRequest** request);
DomainAddressing domain_route_request_to(DomainRoute* route, DomainEndpoint destination,
                                         std::uint16_t sequence);
PendingRequest* domain_route_take_entry(ConMonClient* client);
PendingRequest* domain_route_find_entry(ConMonClient* client, std::uint16_t sequence);

// Lookups and the waiting list (domain_route_lookup.cpp).
DomainLookup* domain_route_find_lookup(DomainRoute* route, const char* name);
SdkError domain_route_add_lookup(DomainRoute* route, const char* name, DomainLookup** out);
SdkError domain_route_start_lookup(DomainRoute* route, DomainLookup* lookup);
// Removes the lookup and completes its waiting messages with `result`; sends a browse cancel
// first when `cancel` is set and its browse runs.
void domain_route_remove_lookup(DomainRoute* route, DomainLookup* lookup, SdkError result,
                                bool cancel);
// Asks the Domain Manager to end a browse subscription (nothing to ask without the connection:
// the Domain Manager has dropped it itself then).
void domain_route_cancel_browse(DomainRoute* route, std::uint32_t browseId);
// True while messages for the lookup wait (a later one must queue behind them).
bool domain_route_has_waiting(DomainRoute* route, const DomainLookup* lookup);
void domain_route_schedule_pass(DomainRoute* route);
// Arms the queue timer for the earliest deadline of the waiting messages.
void domain_route_arm_queue_timer(DomainRoute* route);
void domain_route_process_waiting(DomainRoute* route);
// A device update or a browse subscribe response (domain_route_lookup.cpp).
void domain_route_browse_block(DomainRoute* route, const DomainMessageHead* head,
                               const DomainBlock* block);

// Received blocks (domain_route_receive.cpp).
void domain_route_handle_block(void* route, const DomainMessageHead* head,
                               const DomainBlock* block);
// Answers a received block with `status` (logged when it cannot be sent).
void domain_route_answer(DomainRoute* route, const DomainMessageHead* head,
                         const DomainBlock* block, std::uint16_t status);
