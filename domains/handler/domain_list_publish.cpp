/*
 * Turns a freshly read domain list into the published one, merging partial updates by domain
 * number. The new list is built in a scratch list and swapped in only when it differs, so on
 * failure or no change the published list keeps its array and contents.
 */
#include "domains/handler/domain_list_publish.h"

#include <utility>
#include <vector>

namespace {

// Both ends are inclusive: a read of 3..5 covers 3, 4 and 5, and a first greater than last covers
// nothing.
bool Covers(const DomainListRead& read, std::uint16_t number) {
    return read.first <= number && number <= read.last;
}

// The published list with the partial update applied, built in `out`.
SdkError Merge(const dante_domain_list& published, const dante_domain_list& update,
               const DomainListRead& read, dante_domain_list* out) {
    // `used` marks update entries already placed, so no update entry is placed twice and only the
    // unplaced ones are appended afterwards.
    std::vector<bool> used(update.count, false);
    for (std::size_t i = 0; i < published.count; ++i) {
        const dante_domain& old = published.items[i];
        if (!Covers(read, old.number)) {
            if (domain_list_append(out, old) != SdkError::SUCCESS) return SdkError::NOMEMORY;
            continue;
        }
        for (std::size_t j = 0; j < update.count; ++j) {
            if (used[j] || update.items[j].number != old.number) continue;
            used[j] = true;
            if (domain_list_append(out, update.items[j]) != SdkError::SUCCESS)
                return SdkError::NOMEMORY;
            break;
        }
    }
    // Example: published 1, 4, 9 with a 3..5 update of 4' and 5' gives 1, 4', 9, 5'; had the
    // update held only 5', domain 4 would be dropped.
    for (std::size_t j = 0; j < update.count; ++j)
        if (!used[j] && domain_list_append(out, update.items[j]) != SdkError::SUCCESS)
            return SdkError::NOMEMORY;
    return SdkError::SUCCESS;
}

}  // namespace

SdkError domain_list_publish(dante_domain_list* published, const dante_domain_list& update,
                             const DomainListRead& read, bool* changed) {
    if (published == nullptr || changed == nullptr) return SdkError::INVALIDPARAMETER;
    *changed = false;
    dante_domain_list next;
    SdkError e = domain_list_reserve(&next, kDomainListInitialCapacity);
    if (e == SdkError::SUCCESS)
        e = read.partial && published->count > 0 ? Merge(*published, update, read, &next)
                                                 : domain_list_assign(&next, update);
    if (e == SdkError::SUCCESS) {
        *changed = !domain_list_equal(*published, next);
        // The swap hands the old array to `next`, which is freed below either way.
        if (*changed) std::swap(*published, next);
    }
    domain_list_free(&next);
    return e;
}
