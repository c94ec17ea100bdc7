#include "domains/plugin/unit_browse_domain.h"

#include "domains/handler/dante_domain_handler.h"

UnitBrowseDomainInfo UnitBrowseDomainOfHandler() {
    UnitBrowseDomainInfo info;
    auto* handler =
        static_cast<dante_domain_handler*>(dante_context_domain_handler(dante_context()));
    if (handler == nullptr) return info;
    info.publicState = dante_domain_handler_get_public_state(handler);
    dante_domain current{};
    dante_domain_handler_current_domain(handler, &current);  // all zero when there is none
    info.domainNumber = current.number;
    return info;
}
