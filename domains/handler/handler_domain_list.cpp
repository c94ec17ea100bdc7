// A domain list from the Domain Manager: read, published, and the current domain kept in step.
#include <cstdio>

#include "domains/handler/domain_list_publish.h"
#include "domains/handler/domain_list_reader.h"
#include "domains/handler/handler_internal.h"

namespace {

constexpr const char* kOp = "dapi_domain_handler_process_domain_list";

}  // namespace

void handler_process_domain_list(dante_domain_handler* h, const std::uint8_t* payload,
                                 std::size_t length) {
    if (h->state != kStateWaitingForList && h->state != kStateConnected) return;
    const DomainListRead read = domain_list_read(payload, length, h->includeAdHoc, &h->scratch);
    if (read.fault == DomainListFault::Packet) {
        std::fprintf(stderr, "%s: Failed to read domain list packet.\n", kOp);
        return;
    }
    if (read.fault == DomainListFault::Message) {
        std::fprintf(stderr, "%s: Failed to read domain list message: %s (%d)\n", kOp,
                     SdkErrorDescription(read.error), SdkErrorValue(read.error));
        return;
    }
    for (std::size_t i = 0; i < read.longNames; ++i)
        std::fprintf(stderr, "%s: Domain label was longer than expected and was truncated.\n", kOp);
    if (read.cutShort) std::fprintf(stderr, "%s: Failed to read domain item in message.\n", kOp);
    // Only a list we could read makes the link connected: an unreadable first list is no list,
    // and the wait for one stays bounded.
    if (h->state == kStateWaitingForList) handler_set_state(h, kStateConnected);

    bool changed = false;
    if (domain_list_publish(&h->domains, h->scratch, read, &changed) != SdkError::SUCCESS) {
        std::fprintf(stderr, "%s: %s\n", kOp, SdkErrorDescription(SdkError::NOMEMORY));
        return;
    }
    if (changed) handler_raise(h, kDomainEventListChanged);
    handler_refresh_current(h);
}
