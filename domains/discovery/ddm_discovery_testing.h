#pragma once

// What tests and the figure program set and look at beyond the discovery's interface.
#include <cstdint>

#include "domains/discovery/ddm_discovery.h"
#include "platform/net_interfaces.h"

// The port the DNS server is asked at (53 unless changed).
void ddm_discovery_set_dns_port(ddm_client_url_discovery* d, std::uint16_t port);
// Where the interface list is read from (copied; null: this machine).
void ddm_discovery_set_interface_env(ddm_client_url_discovery* d, const InterfaceEnv* env);

// 0 idle, 1 unicast lookup running, 2 waiting before the next unicast lookup, 3 complete or
// stopped.
int ddm_discovery_state(const ddm_client_url_discovery* d);
// 0 idle, 1 multicast query running, 2 an answer came, 3 stopped.
int ddm_discovery_mdns_state(const ddm_client_url_discovery* d);
