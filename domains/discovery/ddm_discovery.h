#pragma once

// Finds the Domain Manager by DNS when no address was given: the SRV record
// "default._dante-ddm-c._tcp" is looked up by unicast DNS at the bound interface's first DNS
// server (under the interface's DNS suffix), and, when that server gives no answer within 5 s or
// answers with an error, by a multicast DNS query in ".local". The two alternate (5 s for the
// unicast lookup, then a 10 s wait while the multicast query runs, then the unicast lookup
// again) until one of them answers or the discovery is stopped.
//
// The first SRV answer is handed to the answer callback with its target host (without a
// trailing ".") and port, once; later answers are ignored. A multicast answer with port 0 or an
// empty target is not handed over (the discovery keeps looking). A multicast answer's host lies
// in ".local", which the system resolver need not know: its IPv4 address is asked for through
// the DNS-SD service too and handed over with the answer (host order), or 0 when none came
// within 2 s. A unicast answer comes with address 0: its host is resolved the ordinary way.
//
// Everything runs inside passes of the runtime's EventLoop, with DanteLock held: the functions
// here are called with the lock held, and the answer callback runs inside a pass. The callback
// may stop and delete the discovery.
#include <cstdint>

#include "dante/runtime/dante_runtime.h"
#include "dante/runtime/sdk_error.h"

struct ddm_client_url_discovery;
using DdmDiscoveryAnswerFn = void (*)(void* owner, const char* host, std::uint16_t port,
                                      std::uint32_t address);

// NOMEMORY when an allocation fails, DNSSDFAIL when the multicast DNS part cannot be made.
SdkError ddm_client_url_discovery_new(DanteRuntime* runtime, ddm_client_url_discovery** out,
                                      DdmDiscoveryAnswerFn fn, void* owner);
// The interface whose DNS server and suffix the next lookup uses.
SdkError ddm_client_url_discovery_bind(ddm_client_url_discovery* d, unsigned interfaceIndex);
// Starts (or restarts) the lookups. Errors: the interface is not found (NOTFOUND), the unicast
// client cannot be set up, the time-out cannot be armed.
SdkError ddm_client_url_discovery_start(ddm_client_url_discovery* d);
// Stops both lookups and the timers; no answer is handed over afterwards.
SdkError ddm_client_url_discovery_stop(ddm_client_url_discovery* d);
// Stops and frees. Null is accepted.
SdkError ddm_client_url_discovery_delete(ddm_client_url_discovery* d);
