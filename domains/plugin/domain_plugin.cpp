/*
 * Gives the Dante runtime a table of operations that create and delete the domain facility and the
 * domain handler, and that install the handler's event callback. The create wrappers turn typed
 * out-pointers into void* slots. The callback forwards every handler event to the runtime's domain
 * hook, so the main window sees them only through what it installed there. Registering also hands
 * the unit browser its domain-info query.
 */
#include "domains/plugin/domain_plugin.h"

#include "common/ignore_result.h"
#include "dante/domain/domain_facility.h"
#include "domains/handler/dante_domain_handler.h"
#include "domains/plugin/unit_browse_domain.h"

namespace {

// `*facility` is written even when creation fails; it holds whatever domain_facility_new left in
// `made`, which stays null unless that call set it.
SdkError CreateFacility(DanteRuntime* runtime, void** facility) {
    DomainFacility* made = nullptr;
    const SdkError e = domain_facility_new(runtime, &made);
    *facility = made;
    return e;
}

void DeleteFacility(void* facility) {
    domain_facility_delete(static_cast<DomainFacility*>(facility));
}

SdkError CreateHandler(DanteContext* ctx, void** handler) {
    dante_domain_handler* made = nullptr;
    const SdkError e = dante_domain_handler_new(ctx, nullptr, 0, &made);
    *handler = made;
    return e;
}

// The handler's events go to whatever the main window installed as its domain hook.
void OnDomainEvent(const DomainEvent* event, void*) {
    dante_call_domain_hook(event);
}

void InstallEventCallback(void* handler) {
    IgnoreResult(dante_domain_handler_set_event_callback(
                     static_cast<dante_domain_handler*>(handler), &OnDomainEvent),
                 "only a null handler fails, and the runtime passes its own");
}

void DeleteHandler(void* handler) {
    dante_domain_handler_delete(static_cast<dante_domain_handler*>(handler));
}

// The entries are positional and must follow DanteDomainOps' member order. Being constexpr at
// namespace scope, the table lasts as long as domain_plugin_ops promises.
constexpr DanteDomainOps kOps = {&CreateFacility, &DeleteFacility, &CreateHandler,
                                 &InstallEventCallback, &DeleteHandler};

}  // namespace

const DanteDomainOps* domain_plugin_ops() {
    return &kOps;
}

void domain_plugin_register() {
    dante_register_domain(&kOps);
    // The unit browser browses without a chosen network only where a Domain Manager is in use.
    unit_browse_set_domain_info(&UnitBrowseDomainOfHandler);
}
