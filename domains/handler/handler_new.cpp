// Creating and releasing the handler, and its settings.
#include <new>

#include "common/ignore_result.h"
#include "dante/runtime/event_loop.h"
#include "domains/auth/dapi_auth.h"
#include "domains/handler/handler_internal.h"
#include "domains/tls/tls_link.h"

namespace {

// Used both for a handler that failed halfway through creation and for a full one. The socket
// leaves the loop before the link that owns it is deleted.
void Release(dante_domain_handler* h) {
    handler_detach_services(h);
    handler_stop_discovery(h);
    handler_link_register(h, false);
    tls_link_delete(h->link);  // a running connection ends without an event
    dapi_auth_delete(h->auth);
    event_timer_delete(h->keepalive);
    event_timer_delete(h->firstList);
    domain_list_free(&h->domains);
    domain_list_free(&h->scratch);
    delete h;
}

}  // namespace

SdkError dante_domain_handler_new(DanteContext* owner, const DanteDomainHandlerCallbacks* callbacks,
                                  std::uint32_t keepaliveSeconds, dante_domain_handler** out) {
    // `out` is nulled first, so every later failure leaves it null.
    if (out == nullptr) return SdkError::INVALIDPARAMETER;
    *out = nullptr;
    EventLoop* loop = dante_context_event_loop(owner);
    if (loop == nullptr) return SdkError::INVALIDPARAMETER;
    auto* h = new (std::nothrow) dante_domain_handler;
    if (h == nullptr) return SdkError::NOMEMORY;
    h->owner = owner;
    h->runtime = dante_context_runtime(owner);
    h->loop = loop;
    // A null `callbacks` keeps the defaults, and a keepalive of 0 keeps kDomainKeepaliveSeconds.
    if (callbacks) h->callbacks = *callbacks;
    if (keepaliveSeconds) h->keepaliveSeconds = keepaliveSeconds;

    // Each step runs only if all before it succeeded; Release frees whatever was made, including a
    // partly set up link.
    SdkError e = handler_link_setup(h);
    if (e == SdkError::SUCCESS) e = dapi_auth_new(loop, &handler_on_auth_result, h, &h->auth);
    if (e == SdkError::SUCCESS) e = domain_list_reserve(&h->domains, kDomainListInitialCapacity);
    if (e == SdkError::SUCCESS) e = domain_list_reserve(&h->scratch, kDomainListInitialCapacity);
    if (e != SdkError::SUCCESS) {
        Release(h);
        return e;
    }
    // Until a Domain Manager says otherwise, the network is one ad-hoc domain (current from the
    // start: nobody is told of a change that is no change to them).
    h->current = domain_ad_hoc();
    // `current` already holds the ad-hoc id, so the reset raises no CurrentChanged for it.
    handler_reset_domains(h);
    // Drops what the reset raised (a ListChanged for the first list), so creation itself delivers
    // no event.
    h->event = DomainEvent{};
    // Services are attached last, once the list and current domain are in place.
    handler_attach_services(h);
    *out = h;
    return SdkError::SUCCESS;
}

void dante_domain_handler_delete(dante_domain_handler* handler) {
    if (handler) Release(handler);
}

SdkError dante_domain_handler_set_event_callback(dante_domain_handler* handler,
                                                 DomainEventCallback fn, void* user) {
    if (handler == nullptr) return SdkError::INVALIDPARAMETER;
    handler->eventFn = fn;
    handler->eventUser = user;
    return SdkError::SUCCESS;
}

SdkError dante_domain_handler_set_timeouts(dante_domain_handler* handler,
                                           std::uint32_t linkConnectMs, std::uint32_t firstListMs) {
    if (handler == nullptr) return SdkError::INVALIDPARAMETER;
    // A value of 0 leaves that timeout as it was.
    if (linkConnectMs)
        IgnoreResult(tls_link_set_connect_timeout(handler->link, linkConnectMs),
                     "only a null link fails, and this one was just made");
    if (firstListMs) handler->firstListMs = firstListMs;
    return SdkError::SUCCESS;
}

SdkError dante_domain_handler_set_include_ad_hoc(dante_domain_handler* handler, bool include) {
    if (handler == nullptr) return SdkError::INVALIDPARAMETER;
    // Only stored: the list and current domain follow it at the next reset or refresh after a
    // list.
    handler->includeAdHoc = include;
    return SdkError::SUCCESS;
}

int dante_domain_handler_get_public_state(const dante_domain_handler* handler) {
    // A null handler reads as idle.
    return handler ? handler_public_state(handler->state, handler->autoLogin) : kDomainIdle;
}

int dante_domain_handler_get_state(const dante_domain_handler* handler) {
    return handler ? handler->state : kStateIdle;
}

SdkError dante_domain_handler_last_error(const dante_domain_handler* handler) {
    // A null handler gives INVALIDPARAMETER rather than an error of its own.
    return handler ? handler->lastError : SdkError::INVALIDPARAMETER;
}

DomainEvent dante_domain_handler_get_outcome(const dante_domain_handler* handler) {
    // A null handler gives an empty event.
    return handler ? handler->outcome : DomainEvent{};
}
