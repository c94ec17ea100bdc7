#pragma once

// The runtime's domain facility: where the domain handler (the Domain Manager connection) and
// the layers that talk through it (each ConMon client's domain route, each device browse) meet.
// The handler attaches its services when it is created and reports what happens on its
// connection; the layers ask the facility, never the handler, so they build without it.
// Everything here runs under DanteLock inside processOnce passes (or a caller holding it).
#include <cstddef>
#include <cstdint>

#include "dante/domain/domain_router.h"
#include "dante/runtime/dante_runtime.h"
#include "dante/runtime/sdk_error.h"

struct DomainFacility;

// What the domain handler offers the other layers. Every function gets `handler` back.
struct DomainHandlerServices {
    void* handler = nullptr;
    // 2 while the handler is connected (domain list active), else 1.
    int (*connected)(void* handler) = nullptr;
    // The current domain: its 16-byte id, the flags summary and the access bits.
    void (*summary)(void* handler, std::uint8_t id[16], std::uint32_t* flags,
                    std::uint32_t* access) = nullptr;
    // The local (or remote) IPv4 address (host order) and port of the Domain Manager
    // connection; NOTCONN while not connected.
    SdkError (*endpoint)(void* handler, bool local, std::uint32_t* address,
                         std::uint16_t* port) = nullptr;
    // Sends one payload message to the Domain Manager; INVALIDSTATE while not connected.
    SdkError (*sendPayload)(void* handler, const std::uint8_t* bytes, std::size_t length) = nullptr;
};

// What a layer registered with the facility hears about the connection.
struct DomainFacilityListener {
    void* user = nullptr;
    // A payload received from the Domain Manager.
    void (*payload)(void* user, const std::uint8_t* bytes, std::size_t length) = nullptr;
    // The handler connected or lost its connection.
    void (*connectedChanged)(void* user) = nullptr;
    // The current domain (or its level, flags or access) changed.
    void (*currentDomainChanged)(void* user) = nullptr;
};

SdkError domain_facility_new(DanteRuntime* runtime, DomainFacility** out);
void domain_facility_delete(DomainFacility* facility);
// The facility of a runtime (null when the build or the context has none).
DomainFacility* domain_facility_of(DanteRuntime* runtime);
DanteRuntime* domain_facility_runtime(DomainFacility* facility);

// --- the handler's side ----------------------------------------------------------------------
// Attaches the handler's services (copied); null detaches them, as the handler does when freed.
void domain_facility_attach_handler(DomainFacility* facility,
                                    const DomainHandlerServices* services);
// Routes the payload to the consumer it is addressed to (see domain_router_receive), then tells
// the listeners.
void domain_facility_payload_received(DomainFacility* facility, const std::uint8_t* bytes,
                                      std::size_t length);
void domain_facility_connected_changed(DomainFacility* facility);
void domain_facility_current_domain_changed(DomainFacility* facility);

// --- the layers' side ------------------------------------------------------------------------
// Listeners are told in the order they were added. A listener may remove itself (or another
// listener) while it is being told; one added during a notification hears the next one.
SdkError domain_facility_add_listener(DomainFacility* facility,
                                      const DomainFacilityListener* listener, int* id);
void domain_facility_remove_listener(DomainFacility* facility, int id);

// 1 when no handler is attached.
int domain_facility_connected(DomainFacility* facility);
// Without a handler: the ad-hoc domain (id all 0xFF, flags 5, access 0x1FFFFFFF).
void domain_facility_summary(DomainFacility* facility, std::uint8_t id[16], std::uint32_t* flags,
                             std::uint32_t* access);
// NOTCONN without a handler.
SdkError domain_facility_endpoint(DomainFacility* facility, bool local, std::uint32_t* address,
                                  std::uint16_t* port);
// NOTCONN without a handler.
SdkError domain_facility_send_payload(DomainFacility* facility, const std::uint8_t* bytes,
                                      std::size_t length);

// --- consumers of DomainMessages -------------------------------------------------------------
// Each part of the program that exchanges DomainMessages registers as a consumer and gets a
// number of its own (never 0, 1 or 0xFFFF); messages addressed to it come to `fn` block by
// block. INVALIDPARAMETER without a facility or function; NOBUFS when no number is left.
SdkError domain_facility_add_consumer(DomainFacility* facility, DomainConsumerFn fn, void* user,
                                      std::uint16_t* number);
void domain_facility_remove_consumer(DomainFacility* facility, std::uint16_t number);
// The router's one build buffer (kDomainMessageCapacity bytes), shared by every builder under
// DanteLock: build a message, send it, and only then build the next.
std::uint8_t* domain_facility_message_buffer(DomainFacility* facility);
// Sends a message of `consumer` (see domain_router_send). NOTINITIALISED without a facility or
// without the handler's payload sender.
SdkError domain_facility_send_message(DomainFacility* facility, std::uint16_t consumer,
                                      std::uint8_t* message, std::size_t length);
