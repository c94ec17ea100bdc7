// The internal states, the public state callers see, and how events reach the callback.
#include "domains/auth/dapi_auth.h"
#include "domains/handler/handler_internal.h"

namespace {

bool LinkState(int state) {
    return state >= kStateLinkConnecting && state <= kStateConnected;
}

}  // namespace

int handler_public_state(int state, bool autoLogin) {
    switch (state) {
        case kStateIdle:
            return kDomainIdle;
        case kStateDiscovering:
            return kDomainDiscovering;
        case kStateAddressKnown:
            return kDomainAddressKnown;
        case kStateIdentifying:
            return autoLogin ? kDomainLoggingIn : kDomainIdentifying;
        case kStateIdentified:
            return autoLogin ? kDomainLoggingIn : kDomainIdentified;
        case kStateLoggingIn:
        case kStateLinkConnecting:
        case kStateWaitingForList:
            return kDomainLoggingIn;
        case kStateConnected:
            return kDomainConnected;
        default:
            return kDomainOther;
    }
}

void handler_set_state(dante_domain_handler* h, int next) {
    const int previous = h->state;
    if (previous == next) return;
    const int publicBefore = handler_public_state(previous, h->autoLogin);
    h->state = next;
    if (next == kStateDiscovering || next == kStateIdentifying) h->lastError = SdkError::SUCCESS;
    // A login that was to follow identification is off once the handler is back below it.
    if (next < kStateIdentifying) h->autoLogin = false;

    if (previous == kStateConnected) handler_reset_domains(h);
    if (previous == kStateConnected) handler_keepalive_restart(h, false);
    if (next == kStateConnected) handler_keepalive_restart(h, true);
    if (previous == kStateWaitingForList) handler_first_list_timer(h, false);
    if (next == kStateWaitingForList) handler_first_list_timer(h, true);
    if (LinkState(previous) != LinkState(next)) handler_link_register(h, LinkState(next));
    if (next < kStateIdentifying) dapi_auth_reset(h->auth);
    if (next < kStateLoggingIn) dapi_auth_reset_token(h->auth);

    const int publicAfter = handler_public_state(next, h->autoLogin);
    if ((publicBefore == kDomainConnected) != (publicAfter == kDomainConnected))
        handler_notify_connected(h);
    if (publicBefore != publicAfter) handler_raise(h, kDomainEventStateChanged);
}

void handler_raise(dante_domain_handler* h, std::uint32_t flags) {
    h->event.handler = h;
    h->event.flags |= flags;
}

void handler_raise_error(dante_domain_handler* h, SdkError error) {
    handler_raise(h, kDomainEventError);
    h->event.error = error;
    h->lastError = error;
}

void handler_deliver(dante_domain_handler* h) {
    if (h->inCall > 0 || h->event.flags == 0) return;
    const DomainEvent event = h->event;
    h->event = DomainEvent{};
    if (h->eventFn) h->eventFn(&event, h->eventUser);
}

SdkError HandlerCall::finish(SdkError result) {
    if (result == SdkError::SUCCESS) {
        h_->outcome = h_->event;
        h_->outcome.handler = h_;
    } else {
        // The refusal itself is what the caller can look up afterwards.
        h_->outcome = DomainEvent{h_, kDomainEventError, result};
    }
    // Events raised while an operation runs are the operation's own: its caller learns them
    // from the result and the outcome, not through the callback.
    h_->event = DomainEvent{};
    return result;
}
