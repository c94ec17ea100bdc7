#include "domains/plugin/unit_browse_domain.h"

#include "domains/handler/dante_domain_handler.h"
#include "domains/handler/program_domain_handler.h"

UnitBrowseDomainInfo UnitBrowseDomainOfHandler() {
    UnitBrowseDomainInfo info;
    auto* handler = ProgramDomainHandler();
    if (handler == nullptr) return info;
    info.publicState = dante_domain_handler_get_public_state(handler);
    dante_domain current{};
    dante_domain_handler_current_domain(handler, &current);  // all zero when there is none
    info.domainNumber = current.number;
    return info;
}
