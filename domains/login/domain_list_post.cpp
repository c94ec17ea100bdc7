/*
 * Sends a domain handler's list to a window as posted messages: one clear, then one add per domain
 * in the handler's order, with the message kind marking the current domain. Both the event
 * callback and the runtime hook lead into PostDomainListTo. In the hook form, the window handle
 * travels packed into the void* context by DomainHookContext and is unpacked the same way.
 */
#include "domains/login/domain_list_post.h"

#include <cstring>
#include <string>

#include "common/ignore_result.h"
#include "common/text_conversion.h"
#include "domains/handler/dante_domain_handler.h"
#include "domains/handler/domain_list.h"
#include "messages/string_table.h"
#include "messages/window_message_ids.h"

namespace {

// The ad-hoc domain is shown under the unmanaged text instead of its name. Any other name is read
// up to its first NUL, or over the whole field when it has none. It is then cut to
// kDomainLabelChars UTF-16 units.
std::u16string Label(const dante_domain& domain) {
    if (domain_id_equal(domain.id, domain_ad_hoc().id))
        return std::u16string(UiText(ids::kUnmanaged));
    const std::size_t length = strnlen(domain.name, sizeof domain.name);
    std::u16string label = ToUtf16(std::string_view(domain.name, length));
    if (label.size() > kDomainLabelChars) label.resize(kDomainLabelChars);
    return label;
}

}  // namespace

void PostDomainListTo(WindowHandle window, const dante_domain_handler* handler) {
    // The clear goes first, so the adds that follow rebuild the window's list instead of adding to
    // the old one.
    Windows().post(window, UM_DOMAINS_CLEAR);
    dante_domain current{};
    IgnoreResult(dante_domain_handler_current_domain(handler, &current),
                 "without a handler `current` stays all zero: no domain");
    const std::size_t count = dante_domain_handler_num_domains(handler);
    for (std::size_t i = 0; i < count; ++i) {
        dante_domain domain{};
        // A domain the handler cannot return at index i is skipped, so the window can receive
        // fewer adds than `count`.
        if (dante_domain_handler_domain_at(handler, i, &domain) != SdkError::SUCCESS) continue;
        const bool isCurrent = domain_id_equal(domain.id, current.id);
        Windows().post(window, WindowMessage(isCurrent ? UM_DOMAIN_ADD_CURRENT : UM_DOMAIN_ADD,
                                             domain.number, 0, MessagePayload::Of(Label(domain))));
    }
}

void post_domain_list(WindowHandle window, const DomainEvent& event) {
    // An event without the list-changed flag, or without a handler, posts nothing.
    if ((event.flags & kDomainEventListChanged) == 0 || event.handler == nullptr) return;
    PostDomainListTo(window, event.handler);
}

void PostDomainListHook(void* window, const void* domainEvent) {
    if (!domainEvent) return;
    post_domain_list(static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(window)),
                     *static_cast<const DomainEvent*>(domainEvent));
}

void* DomainHookContext(WindowHandle window) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window));
}
