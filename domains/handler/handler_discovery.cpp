// Finding the Domain Manager by DNS-SD when no address is given.
#include <cstdio>

#include "dante/runtime/interface_list.h"
#include "domains/discovery/ddm_discovery.h"
#include "domains/handler/dante_domain_handler_testing.h"
#include "domains/handler/handler_internal.h"

namespace {

// The operation name both stop messages start with.
constexpr const char* kDeleteOp = "ddm_client_url_discovery_delete";

// Only the first answer acts: discovery is stopped and the state leaves Discovering, so any answer
// after it returns early. A port of 0 becomes 8999; an empty or null host sends the handler back
// to Idle with INVALIDDATA.
void OnAnswer(void* owner, const char* host, std::uint16_t port, std::uint32_t address) {
    dante_domain_handler* h = static_cast<dante_domain_handler*>(owner);
    if (h->state != kStateDiscovering) return;
    handler_stop_discovery(h);
    if (host != nullptr && host[0] != 0) {
        h->host = host;
        h->port = port ? port : kHandlerFallbackDdmPort;
        h->address = address;
        handler_set_state(h, kStateAddressKnown);
    } else {
        handler_set_state(h, kStateIdle);
        handler_raise_error(h, SdkError::INVALIDDATA);
    }
    handler_deliver(h);
}

// A given index is used as it stands; 0 means the first interface that is up, and a failed lookup
// returns 0 with its error.
std::uint32_t ChosenInterface(std::uint32_t given, SdkError* error) {
    *error = SdkError::SUCCESS;
    if (given != 0) return given;
    InterfaceRecord first;
    *error = aud_interface_first_with(kInterfaceUp, &first);
    return *error == SdkError::SUCCESS ? first.index : 0;
}

}  // namespace

// The field is cleared before stop and delete, so a nested call finds nothing to stop; their
// failures are only logged, and `d` is not touched afterwards.
void handler_stop_discovery(dante_domain_handler* h) {
    if (h->discovery == nullptr) return;
    ddm_client_url_discovery* d = h->discovery;
    h->discovery = nullptr;
    if (ddm_client_url_discovery_stop(d) != SdkError::SUCCESS)
        std::fprintf(stderr, "%s: Unable to stop URL discovery\n", kDeleteOp);
    if (ddm_client_url_discovery_delete(d) != SdkError::SUCCESS)
        std::fprintf(stderr, "%s: Unable to delete DDM discovery\n", kDeleteOp);
}

// Allowed only from Idle or AddressKnown; a discovery still held is stopped first, so at most one
// runs.
SdkError dante_domain_handler_start_ddm_discovery(dante_domain_handler* h,
                                                  std::uint32_t interfaceIndex) {
    if (h == nullptr) return SdkError::INVALIDPARAMETER;
    HandlerCall call(h);
    if (h->state != kStateIdle && h->state != kStateAddressKnown)
        return call.finish(SdkError::INVALIDSTATE);
    handler_stop_discovery(h);
    SdkError e = SdkError::SUCCESS;
    const std::uint32_t index = ChosenInterface(interfaceIndex, &e);
    if (e != SdkError::SUCCESS) return call.finish(e);
    if (ddm_client_url_discovery_new(h->runtime, &h->discovery, &OnAnswer, h) !=
        SdkError::SUCCESS) {
        std::fprintf(stderr, "%s: Unable to create DDM path discovery\n",
                     "ddm_client_url_discovery_new");
        // Cleared so the handler never keeps whatever the failed call left in the field.
        h->discovery = nullptr;
        return call.finish(SdkError::NOMEMORY);
    }
    // The hook sees the new discovery before it is bound or started.
    if (h->prepareDiscovery) h->prepareDiscovery(h->discovery, h->prepareUser);
    e = ddm_client_url_discovery_bind(h->discovery, index);
    if (e == SdkError::SUCCESS) e = ddm_client_url_discovery_start(h->discovery);
    // A bind or start failure deletes the discovery and leaves the state as it was.
    if (e != SdkError::SUCCESS) {
        handler_stop_discovery(h);
        return call.finish(e);
    }
    // Discovering is entered only once the discovery has started.
    handler_set_state(h, kStateDiscovering);
    return call.finish(SdkError::SUCCESS);
}

void dante_domain_handler_set_discovery_prepare(dante_domain_handler* handler,
                                                DomainDiscoveryPrepareFn fn, void* user) {
    // A null handler is ignored without an error.
    if (handler == nullptr) return;
    handler->prepareDiscovery = fn;
    handler->prepareUser = user;
}
