/*
 * Answers the unit browser's question about the domain handler: its public state and the current
 * domain's number. When the program has no handler, it returns a default-constructed
 * UnitBrowseDomainInfo.
 */
#include "domains/plugin/unit_browse_domain.h"

#include "common/ignore_result.h"
#include "domains/handler/dante_domain_handler.h"
#include "domains/handler/program_domain_handler.h"

UnitBrowseDomainInfo UnitBrowseDomainOfHandler() {
    UnitBrowseDomainInfo info;
    auto* handler = ProgramDomainHandler();
    if (handler == nullptr) return info;
    info.publicState = dante_domain_handler_get_public_state(handler);
    dante_domain current{};
    IgnoreResult(
        dante_domain_handler_current_domain(handler, &current),
        "without a handler `current` stays all zero: no domain");  // all zero when there is none
    // If current_domain fails, `current` stays zeroed, so the number reported is 0.
    info.domainNumber = current.number;
    return info;
}
