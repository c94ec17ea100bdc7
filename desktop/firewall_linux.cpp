/*
 * Supplies firewalld as this build's host firewall policy.
 */
#include "desktop/firewall.h"
#include "desktop/firewalld_policy.h"

std::unique_ptr<FirewallPolicy> HostFirewallPolicy() {
    return std::make_unique<FirewalldPolicy>();
}
