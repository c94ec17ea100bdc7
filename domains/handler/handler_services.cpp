// What the handler tells its creator and the runtime's domain facility, and the services it
// offers the other layers through the facility.
#include "dante/domain/domain_facility.h"
#include "domains/handler/handler_internal.h"

namespace {

dante_domain_handler* Of(void* handler) {
    // Turns the opaque pointer the facility hands back, services.handler, into the handler again.
    return static_cast<dante_domain_handler*>(handler);
}

int Connected(void* handler) {
    return dante_domain_handler_connected(Of(handler));
}
void Summary(void* handler, std::uint8_t id[16], std::uint32_t* flags, std::uint32_t* access) {
    dante_domain_handler_domain_summary(Of(handler), id, flags, access);
}
SdkError Endpoint(void* handler, bool local, std::uint32_t* address, std::uint16_t* port) {
    return dante_domain_handler_endpoint(Of(handler), local, address, port);
}
SdkError SendPayload(void* handler, const std::uint8_t* bytes, std::size_t length) {
    return dante_domain_handler_send_payload(Of(handler), bytes, length);
}

}  // namespace

void handler_attach_services(dante_domain_handler* h) {
    h->facility = domain_facility_of(h->runtime);
    // Without a facility nothing is attached, and the notify calls then only reach the creator's
    // callbacks.
    if (h->facility == nullptr) return;
    DomainHandlerServices services;
    // Each entry forwards to the public handler function of the same purpose, with this handler as
    // the opaque pointer.
    services.handler = h;
    services.connected = &Connected;
    services.summary = &Summary;
    services.endpoint = &Endpoint;
    services.sendPayload = &SendPayload;
    domain_facility_attach_handler(h->facility, &services);
}

void handler_detach_services(dante_domain_handler* h) {
    // Attaching null takes the table away; clearing facility keeps later notifications from
    // reaching it.
    if (h->facility) domain_facility_attach_handler(h->facility, nullptr);
    h->facility = nullptr;
}

void handler_notify_connected(dante_domain_handler* h) {
    // The creator's callback runs first, then the facility; either may be absent.
    if (h->callbacks.connectedChanged) h->callbacks.connectedChanged(h->callbacks.user);
    if (h->facility) domain_facility_connected_changed(h->facility);
}

void handler_notify_current(dante_domain_handler* h) {
    if (h->callbacks.currentDomainChanged) h->callbacks.currentDomainChanged(h->callbacks.user);
    if (h->facility) domain_facility_current_domain_changed(h->facility);
}

void handler_notify_payload(dante_domain_handler* h, const std::uint8_t* bytes, std::size_t n) {
    if (h->callbacks.payload) h->callbacks.payload(h->callbacks.user, bytes, n);
    if (h->facility) domain_facility_payload_received(h->facility, bytes, n);
}
