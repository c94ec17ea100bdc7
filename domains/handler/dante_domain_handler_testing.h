#pragma once

// What tests set on a domain handler beyond its interface.
#include "domains/discovery/ddm_discovery.h"
#include "domains/handler/dante_domain_handler.h"

// Called with each discovery the handler makes, before it is bound and started (a test points
// it at its own DNS server and interface list).
using DomainDiscoveryPrepareFn = void (*)(ddm_client_url_discovery* discovery, void* user);
void dante_domain_handler_set_discovery_prepare(dante_domain_handler* handler,
                                                DomainDiscoveryPrepareFn fn, void* user);
