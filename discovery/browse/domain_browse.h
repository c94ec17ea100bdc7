#pragma once

// The Domain Manager browse: in a managed domain a device browse subscribes to the Domain
// Manager's device updates instead of (or besides) asking DNS-SD. The Domain Manager relays the
// same conmon TXT records; each update adds, changes or removes a device of the browse's tree on
// network 0 (with port 0: the device is reached through the Domain Manager, not directly).
//
// It is active only while the domain handler is connected and the current domain is a real one
// (its id neither all zero nor all 0xFF bytes), and only between the owner's start and stop.
// Everything runs with DanteLock held, inside the owner's calls or processOnce passes.
#include <cstdint>

#include "dante/runtime/sdk_error.h"

struct db_browse;
struct db_domain_browse;
struct DomainMessageHead;
struct DomainBlock;

// NOMEMORY; NOTFOUND when the owner's runtime has no domain facility.
SdkError db_domain_browse_new(db_browse* owner, db_domain_browse** out);
// Cancels a subscription still standing and leaves the facility.
void db_domain_browse_delete(db_domain_browse* d);

// The owner started or stopped: subscribes when the conditions hold, cancels otherwise.
SdkError db_domain_browse_start(db_domain_browse* d);
void db_domain_browse_stop(db_domain_browse* d);
// The Domain Manager connection (or the current domain) changed: subscribe or cancel.
void db_domain_browse_update(db_domain_browse* d);

// A block the Domain Manager sent to this browse's consumer number.
void db_domain_browse_handle_block(db_domain_browse* d, const DomainMessageHead& head,
                                   const DomainBlock& block);

// For tests and status lines: whether a subscription stands (sent, not refused or ended), its
// request id, and whether the Domain Manager accepted it.
struct DbDomainBrowseState {
    bool subscribed = false;
    bool accepted = false;
    std::uint32_t requestId = 0;
    std::uint16_t consumer = 0;
    std::uint16_t lastRefusal = 0;  // the status of the last refused subscription
    std::uint32_t updatesApplied = 0;
    std::uint32_t updatesRefused = 0;  // answered with a nonzero status
};
DbDomainBrowseState db_domain_browse_state(const db_domain_browse* d);
