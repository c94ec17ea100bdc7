/*
 * Holds one runtime's domain state. This covers the handler services that link it to a Domain
 * Manager, the listeners told about received payloads and about connection and domain changes, and
 * a router that hands received messages to numbered consumers and sends theirs. Queries and sends
 * go through the attached handler's function pointers. Without a handler, queries return fixed
 * defaults and sends fail with NOTCONN. Listeners may be added or removed from inside a
 * notification. Removal only marks the entry, and marked entries are erased once the outermost
 * notification ends.
 */
#include "dante/domain/domain_facility.h"

#include <cstring>
#include <new>
#include <vector>

#include "common/ignore_result.h"

struct DomainFacility {
    DanteRuntime* runtime = nullptr;
    DomainHandlerServices services;
    bool attached = false;
    struct Entry {
        int id;
        DomainFacilityListener listener;
        bool removed;
    };
    std::vector<Entry> listeners;
    int nextId = 1;
    int notifying = 0;  // depth of notifications in progress; removal is deferred while > 0
    DomainRouter router;
};

namespace {

// Tells every listener present when the notification starts; entries removed meanwhile are
// skipped and dropped once no notification is in progress.
template <typename Call>
void Notify(DomainFacility* f, Call call) {
    if (!f) return;
    ++f->notifying;
    // The count is taken at the start, so listeners added during this notification are first
    // called in the next one.
    const std::size_t count = f->listeners.size();
    for (std::size_t i = 0; i < count && i < f->listeners.size(); ++i) {
        // The entry is copied, not referenced, because a callback that adds a listener may
        // reallocate the vector.
        const DomainFacility::Entry entry = f->listeners[i];
        if (!entry.removed) call(entry.listener);
    }
    // Only the outermost notification erases, so indices stay valid for any nested notification
    // still looping.
    if (--f->notifying == 0)
        std::erase_if(f->listeners, [](const DomainFacility::Entry& e) { return e.removed; });
}

}  // namespace

SdkError domain_facility_new(DanteRuntime* runtime, DomainFacility** out) {
    if (!out) return SdkError::INVALIDPARAMETER;
    *out = new (std::nothrow) DomainFacility;
    if (!*out) return SdkError::NOMEMORY;
    (*out)->runtime = runtime;
    return SdkError::SUCCESS;
}

void domain_facility_delete(DomainFacility* facility) {
    delete facility;
}

DomainFacility* domain_facility_of(DanteRuntime* runtime) {
    return static_cast<DomainFacility*>(dante_runtime_domain_facility(runtime));
}

DanteRuntime* domain_facility_runtime(DomainFacility* facility) {
    return facility ? facility->runtime : nullptr;
}

void domain_facility_attach_handler(DomainFacility* f, const DomainHandlerServices* services) {
    if (!f) return;
    // Passing null detaches: every service pointer is cleared, and calls fall back to their
    // defaults.
    f->attached = services != nullptr;
    f->services = services ? *services : DomainHandlerServices{};
}

void domain_facility_payload_received(DomainFacility* f, const std::uint8_t* bytes,
                                      std::size_t length) {
    if (!f) return;
    // The router sees each payload before the listeners do, and its error does not stop the
    // listeners from getting the same bytes.
    IgnoreResult(domain_router_receive(f->router, bytes, length),
                 "a message for no consumer of ours is not ours to answer");
    Notify(f, [&](const DomainFacilityListener& l) {
        if (l.payload) l.payload(l.user, bytes, length);
    });
}

void domain_facility_connected_changed(DomainFacility* f) {
    Notify(f, [](const DomainFacilityListener& l) {
        if (l.connectedChanged) l.connectedChanged(l.user);
    });
}

void domain_facility_current_domain_changed(DomainFacility* f) {
    Notify(f, [](const DomainFacilityListener& l) {
        if (l.currentDomainChanged) l.currentDomainChanged(l.user);
    });
}

SdkError domain_facility_add_listener(DomainFacility* f, const DomainFacilityListener* listener,
                                      int* id) {
    if (!f || !listener) return SdkError::INVALIDPARAMETER;
    // Ids start at 1 and only increase, so one that was removed is never handed out again.
    const int assigned = f->nextId++;
    f->listeners.push_back({assigned, *listener, false});
    if (id) *id = assigned;
    return SdkError::SUCCESS;
}

void domain_facility_remove_listener(DomainFacility* f, int id) {
    if (!f) return;
    for (auto& entry : f->listeners)
        if (entry.id == id) entry.removed = true;
    if (f->notifying == 0)
        std::erase_if(f->listeners, [](const DomainFacility::Entry& e) { return e.removed; });
}

int domain_facility_connected(DomainFacility* f) {
    // Without a handler that reports connection, the facility counts as connected (1).
    if (!f || !f->attached || !f->services.connected) return 1;
    return f->services.connected(f->services.handler);
}

void domain_facility_summary(DomainFacility* f, std::uint8_t id[16], std::uint32_t* flags,
                             std::uint32_t* access) {
    if (f && f->attached && f->services.summary) {
        f->services.summary(f->services.handler, id, flags, access);
        return;
    }
    // Without a summary service, the fixed defaults are written; each output pointer may be null
    // and is then skipped.
    if (id) std::memset(id, 0xFF, 16);
    if (flags) *flags = 5;
    if (access) *access = 0x1FFFFFFF;
}

SdkError domain_facility_endpoint(DomainFacility* f, bool local, std::uint32_t* address,
                                  std::uint16_t* port) {
    if (!f || !f->attached || !f->services.endpoint) return SdkError::NOTCONN;
    return f->services.endpoint(f->services.handler, local, address, port);
}

SdkError domain_facility_send_payload(DomainFacility* f, const std::uint8_t* bytes,
                                      std::size_t length) {
    if (!f || !f->attached || !f->services.sendPayload) return SdkError::NOTCONN;
    return f->services.sendPayload(f->services.handler, bytes, length);
}

SdkError domain_facility_add_consumer(DomainFacility* f, DomainConsumerFn fn, void* user,
                                      std::uint16_t* number) {
    if (!f) return SdkError::INVALIDPARAMETER;
    return domain_router_add_consumer(f->router, fn, user, number);
}

void domain_facility_remove_consumer(DomainFacility* f, std::uint16_t number) {
    if (f) domain_router_remove_consumer(f->router, number);
}

std::uint8_t* domain_facility_message_buffer(DomainFacility* f) {
    return f ? f->router.buffer : nullptr;
}

SdkError domain_facility_send_message(DomainFacility* f, std::uint16_t consumer,
                                      std::uint8_t* message, std::size_t length) {
    if (!f) return SdkError::NOTINITIALISED;
    DomainPayloadSendFn send = nullptr;
    // The lambda captures nothing, so it converts to a plain function pointer. The facility goes
    // to the router as user data so the handler can be reached from the callback.
    if (f->attached && f->services.sendPayload)
        send = [](void* facility, const std::uint8_t* bytes, std::size_t n) {
            auto* self = static_cast<DomainFacility*>(facility);
            return self->services.sendPayload(self->services.handler, bytes, n);
        };
    return domain_router_send(f->router, consumer, message, length, send, f);
}
