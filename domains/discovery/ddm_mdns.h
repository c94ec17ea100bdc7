#pragma once

// The multicast half of the Domain Manager discovery: a watch on the SRV records of one service
// name through the system's DNS-SD service. The record query has its own descriptor, registered
// with the EventLoop, so replies are taken in the loop's passes. The records present are kept
// per interface; after every batch of replies that changed them the owner is told once.
#include <cstdint>
#include <vector>

#include "dante/runtime/event_loop.h"
#include "dante/runtime/sdk_error.h"
#include "domains/discovery/srv_rdata.h"

struct DdmMdns;

struct DdmMdnsSrv {
    std::uint32_t interfaceIndex = 0;
    SrvRdata srv;
};

// Runs inside a pass, after a batch of replies changed the SRV records. It may stop the watch.
using DdmMdnsNotifyFn = void (*)(void* user);

SdkError ddm_mdns_new(EventLoop* loop, DdmMdns** out);
// Stops the watch first. Null is accepted.
void ddm_mdns_delete(DdmMdns* m);

// Watches the SRV (33) records of `fullName` ("default._dante-ddm-c._tcp.local.").
// INVALIDPARAMETER for an empty name, ALREADY while a watch runs, DNSSDFAIL (after a log line)
// when the DNS-SD service refuses the query.
SdkError ddm_mdns_query_service(DdmMdns* m, const char* fullName, DdmMdnsNotifyFn fn, void* user);
// Ends the watch and forgets its records. Allowed inside the notification.
void ddm_mdns_stop(DdmMdns* m);
bool ddm_mdns_running(const DdmMdns* m);

const std::vector<DdmMdnsSrv>& ddm_mdns_srv_records(const DdmMdns* m);

// While the watch runs: also asks for the IPv4 address of `hostName` (an SRV target,
// "ddm-1.local."), so that the connection need not depend on the system resolver knowing
// multicast DNS names. The owner is told, as for SRV changes, when the first address came.
// ALREADY while an address query runs; INVALIDSTATE without a watch. Ends with the watch.
SdkError ddm_mdns_query_address(DdmMdns* m, const char* hostName);
bool ddm_mdns_address_running(const DdmMdns* m);
// The first address that came (host order), 0 while none did.
std::uint32_t ddm_mdns_address(const DdmMdns* m);
