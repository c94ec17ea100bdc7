// What callers and the other layers may ask the handler in any state.
#include <cstring>

#include "domains/handler/handler_internal.h"
#include "domains/tls/tls_link.h"

namespace {

// A null out is refused before anything is copied. Otherwise the match, which may be null, goes to
// domain_public_copy, and a null match reports NOTFOUND.
SdkError Hand(const dante_domain* found, dante_domain* out) {
    if (out == nullptr) return SdkError::INVALIDPARAMETER;
    domain_public_copy(found, out);
    return found ? SdkError::SUCCESS : SdkError::NOTFOUND;
}

}  // namespace

std::size_t dante_domain_handler_num_domains(const dante_domain_handler* h) {
    return h ? h->domains.count : 0;
}

SdkError dante_domain_handler_domain_at(const dante_domain_handler* h, std::size_t index,
                                        dante_domain* out) {
    // An index at or past count gives NOTFOUND; with 3 domains, index 3 is not found.
    return Hand(h && index < h->domains.count ? &h->domains.items[index] : nullptr, out);
}

SdkError dante_domain_handler_domain_with_id(const dante_domain_handler* h,
                                             const std::uint8_t id[kDanteDomainIdSize],
                                             dante_domain* out) {
    // A null id gives NOTFOUND rather than INVALIDPARAMETER.
    return Hand(h && id ? domain_list_find_id(h->domains, id) : nullptr, out);
}

SdkError dante_domain_handler_domain_with_number(const dante_domain_handler* h,
                                                 std::uint16_t number, dante_domain* out) {
    return Hand(h ? domain_list_find_number(h->domains, number) : nullptr, out);
}

SdkError dante_domain_handler_domain_with_name(const dante_domain_handler* h, const char* name,
                                               dante_domain* out) {
    return Hand(h ? domain_list_find_name(h->domains, name) : nullptr, out);
}

SdkError dante_domain_handler_current_domain(const dante_domain_handler* h, dante_domain* out) {
    // h->current is never null, so any non-null handler and out give SUCCESS, chosen domain or
    // not.
    return Hand(h ? &h->current : nullptr, out);
}

std::uint32_t dante_domain_handler_current_flags(const dante_domain_handler* h) {
    return h ? h->current.flags : 0;
}

std::uint32_t dante_domain_handler_current_access(const dante_domain_handler* h) {
    return h ? h->current.access : 0;
}

int dante_domain_handler_connected(const dante_domain_handler* h) {
    // 2 when connected, 1 otherwise.
    return dante_domain_handler_get_public_state(h) == kDomainConnected ? 2 : 1;
}

void dante_domain_handler_domain_summary(const dante_domain_handler* h,
                                         std::uint8_t id[kDanteDomainIdSize], std::uint32_t* flags,
                                         std::uint32_t* access) {
    dante_domain current;
    std::memset(&current, 0, sizeof current);
    if (h) current = h->current;
    // Flag1 alone gives 1, Flag2 alone 2, both 3; Flag8 and Flag4 are then OR'd in. For example,
    // Flag1, Flag2 and Flag4 give 3 | 4 = 7.
    std::uint32_t summary = (current.flags & kDanteDomainFlag1) ? 1 : 0;
    if (current.flags & kDanteDomainFlag2) summary = (current.flags & kDanteDomainFlag1) ? 3 : 2;
    if (current.flags & kDanteDomainFlag8) summary |= 0x8;
    if (current.flags & kDanteDomainFlag4) summary |= 0x4;
    std::uint32_t bits = current.access;
    // An id that domain_id_is_zero accepts overrides both the summary and the access bits computed
    // above.
    if (domain_id_is_zero(current.id)) {
        summary = 5;
        bits = 0x1FFFFFFF;
    }
    // Each out pointer is optional; a null one is skipped.
    if (id) std::memcpy(id, current.id, kDanteDomainIdSize);
    if (flags) *flags = summary;
    if (access) *access = bits;
}

SdkError dante_domain_handler_endpoint(const dante_domain_handler* h, bool local,
                                       std::uint32_t* address, std::uint16_t* port) {
    if (h == nullptr) return SdkError::INVALIDPARAMETER;
    // The link is asked for its endpoint only while connected.
    if (h->state != kStateConnected) return SdkError::NOTCONN;
    return tls_link_endpoint(h->link, local, address, port);
}

DomainHandlerCounters dante_domain_handler_counters(const dante_domain_handler* h) {
    // A null handler gives zeroed counters.
    return h ? h->counters : DomainHandlerCounters{};
}

SdkError dante_domain_handler_get_ddm_address(const dante_domain_handler* h, char* host,
                                              std::size_t size, std::uint16_t* port) {
    if (h == nullptr || host == nullptr || size == 0) return SdkError::INVALIDPARAMETER;
    host[0] = 0;
    if (h->state < kStateAddressKnown || h->host.empty()) return SdkError::NOTFOUND;
    // The terminator must fit: a 9-character host needs size 10. port is written only on success.
    if (h->host.size() >= size) return SdkError::TRUNCATED;
    std::memcpy(host, h->host.c_str(), h->host.size() + 1);
    if (port) *port = h->port;
    return SdkError::SUCCESS;
}
