// The current domain: which domain it is, and what follows when it or the list changes.
#include <cstring>

#include "common/ignore_result.h"
#include "domains/handler/handler_internal.h"

// The whole record replaces `current`, and CurrentChanged is raised, only when the id differs; a
// differing level alone notifies without replacing `current`.
void handler_make_current(dante_domain_handler* h, const dante_domain* found) {
    dante_domain next;
    // Zeroing every byte makes a null `found` an all-zero record, so its id is compared against
    // `current` like any other.
    std::memset(&next, 0, sizeof next);
    if (found) next = *found;
    const bool idChanged = !domain_id_equal(next.id, h->current.id);
    const bool levelChanged = next.level != h->current.level;
    if (idChanged) {
        h->current = next;
        handler_raise(h, kDomainEventCurrentChanged);
    }
    if (idChanged || levelChanged) handler_notify_current(h);
}

void handler_refresh_current(dante_domain_handler* h) {
    const dante_domain* same = domain_list_find_id(h->domains, h->current.id);
    // A zero current id counts as not found even when the list holds it, so it goes to the
    // fallback below.
    if (same && !domain_id_is_zero(h->current.id)) {
        // Compared before the copy; for example a level of 2 in `current` and 3 in the list
        // notifies once, and the next refresh finds them equal.
        const bool changed = same->level != h->current.level || same->flags != h->current.flags ||
                             same->access != h->current.access;
        h->current.level = same->level;
        h->current.flags = same->flags;
        h->current.access = same->access;
        if (changed) handler_notify_current(h);
        return;
    }
    // When the lookup finds no domain with this number it returns null, and the all-zero record
    // becomes current.
    const std::uint16_t fallback = h->includeAdHoc ? kDanteAdHocDomainNumber : 0;
    handler_make_current(h, domain_list_find_number(h->domains, fallback));
}

void handler_reset_domains(dante_domain_handler* h) {
    dante_domain_list alone;
    if (h->includeAdHoc)
        IgnoreResult(domain_list_append(&alone, domain_ad_hoc()),
                     "fails only without memory, leaving the list without the ad hoc entry");
    // ListChanged is raised only when the rebuilt list really differs, so repeated resets stay
    // silent.
    if (!domain_list_equal(alone, h->domains)) {
        IgnoreResult(domain_list_assign(&h->domains, alone),
                     "fails only without memory, leaving the list as it was");
        handler_raise(h, kDomainEventListChanged);
    }
    domain_list_free(&alone);
    const dante_domain adHoc = domain_ad_hoc();
    // With `includeAdHoc` off, the all-zero record becomes current.
    handler_make_current(h, h->includeAdHoc ? domain_list_find_id(h->domains, adHoc.id) : nullptr);
}
