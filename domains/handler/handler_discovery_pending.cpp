// Until the DNS-SD discovery library is part of the build, the handler cannot look for a
// Domain Manager by itself; an address must be given.
#include "domains/handler/handler_internal.h"

void handler_stop_discovery(dante_domain_handler*) {}

SdkError dante_domain_handler_start_ddm_discovery(dante_domain_handler* h, std::uint32_t) {
    if (h == nullptr) return SdkError::INVALIDPARAMETER;
    HandlerCall call(h);
    return call.finish(SdkError::NOTSUPPORTED);
}
