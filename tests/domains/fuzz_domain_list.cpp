// Fuzz entry for the domain list reader: reads any payload as a domain list and publishes it
// over a list of its own, and holds the result to its limits: a fault leaves nothing behind,
// every text ends inside its field, every access carries bit 0, and a full list starts with the
// ad-hoc domain.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/ignore_result.h"
#include "domains/handler/domain_list_publish.h"
#include "domains/handler/domain_list_reader.h"

int FuzzDomainList(const std::uint8_t* data, std::size_t size) {
    dante_domain_list list;
    const DomainListRead read = domain_list_read(data, size, true, &list);
    if (read.fault != DomainListFault::None && list.count != 0) __builtin_trap();
    if (read.fault == DomainListFault::None && !read.partial &&
        (list.count == 0 || list.items[0].number != kDanteAdHocDomainNumber))
        __builtin_trap();
    for (std::size_t i = 0; i < list.count; ++i) {
        const dante_domain& d = list.items[i];
        if (!std::memchr(d.name, 0, sizeof d.name) ||
            !std::memchr(d.aux_text, 0, sizeof d.aux_text))
            __builtin_trap();
        if ((d.access & 1u) == 0) __builtin_trap();
    }
    const int count = static_cast<int>(list.count);
    if (read.fault == DomainListFault::None) {
        dante_domain_list published;
        IgnoreResult(domain_list_append(&published, domain_ad_hoc()),
                     "the fuzz entry looks for crashes, not results");
        for (std::uint16_t n = 1; n <= 6; ++n) {
            dante_domain d = domain_ad_hoc();
            d.number = n;
            d.id[0] = static_cast<std::uint8_t>(n);
            IgnoreResult(domain_list_append(&published, d),
                         "the fuzz entry looks for crashes, not results");
        }
        bool changed = false;
        IgnoreResult(domain_list_publish(&published, list, read, &changed),
                     "the fuzz entry looks for crashes, not results");
        domain_list_free(&published);
    }
    domain_list_free(&list);
    return count;
}
