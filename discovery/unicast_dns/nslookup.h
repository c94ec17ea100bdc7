#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dante/runtime/event_loop.h"
#include "dante/runtime/sdk_error.h"

// The small unicast DNS client the Domain Manager discovery uses: a few query slots, one DNS
// server, a resend every 3 s while a query is unanswered. c-ares builds the queries; each send
// (the first and every resend) gets a message id of its own from the kernel's random source,
// and a reply counts only under the id of its query's latest send and with that query's
// question. It runs inside the EventLoop's passes: its socket is one of the loop's sockets and
// its resends the loop's timer, so it has no thread of its own and every answer is handed over
// on the thread that runs the pass.

struct NslookupClient;

// One resource record of a reply. For SRV (33) the fields after `rdata` are filled in too.
struct NslookupRecord {
    std::string name;  // as the reply spells it, without a trailing dot
    std::uint16_t type = 0;
    std::uint16_t rrclass = 0;
    std::uint32_t ttl = 0;
    std::vector<std::uint8_t> rdata;
    std::uint16_t priority = 0, weight = 0, port = 0;
    std::string target;  // SRV target, without a trailing dot
};

// Called with `errorCode` 0 and a record that matches the query, or with the reply's DNS
// error code (RCODE: 3 no such name, 2 server failure, 5 refused, ...) and no record.
using NslookupAnswerFn = void (*)(void* user, int errorCode, const NslookupRecord* record);

inline constexpr int kNslookupSlots = 4;
inline constexpr std::uint16_t kNslookupDnsPort = 53;
inline constexpr std::uint16_t kNslookupTypeAny = 255;

SdkError nslookup_new(EventLoop* loop, NslookupClient** out);
// Cancels every query; no callback runs afterwards. Not from inside one of its callbacks.
void nslookup_delete(NslookupClient* client);

// The server to ask (IPv4 address in network byte order, port in host order). Changing it
// sends every outstanding query again to the new server.
SdkError nslookup_set_server(NslookupClient* client, std::uint32_t address, std::uint16_t port);
// Records of a reply that no outstanding query takes.
void nslookup_set_default_callback(NslookupClient* client, NslookupAnswerFn fn, void* user);
// 3 s unless changed (tests).
void nslookup_set_resend_interval(NslookupClient* client, EventTime interval);

// Sends a query for `name` and `type` (class IN) in a free slot, whose index comes back in
// `*slot`. NOMEMORY when every slot is taken, INVALIDSTATE before a server is set,
// INVALIDPARAMETER for a name that is not a domain name.
SdkError nslookup_add_query(NslookupClient* client, const char* name, std::uint16_t type,
                            NslookupAnswerFn fn, void* user, int* slot);
// Frees the slot; later replies for its query find no query.
void nslookup_cancel_query(NslookupClient* client, int slot);
