/*
 * Keeps growable arrays of dante_domain records in realloc'd storage, along with the record
 * helpers: equality, lookup by number, id or name, the ad-hoc record and the public copy. Resize
 * goes through reserve, and append and assign go through resize, so growth always zero-fills new
 * space and a failed allocation leaves the list as it was. Freeing returns a list to the empty
 * default, which is also what resizing to 0 does.
 */
#include "domains/handler/domain_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Compares at most the 128 bytes of the fields, so a field without a terminator is still compared
// within its array.
bool TextEqual(const char (&a)[kDanteDomainTextSize], const char (&b)[kDanteDomainTextSize]) {
    return std::strncmp(a, b, kDanteDomainTextSize) == 0;
}

}  // namespace

SdkError domain_list_reserve(dante_domain_list* list, std::size_t n) {
    if (list == nullptr) return SdkError::INVALIDPARAMETER;
    if (n <= list->capacity) return SdkError::SUCCESS;
    // From capacity 4, asking for 5 takes 8; from capacity 0, asking for 1 takes 1, since twice 0
    // is 0.
    const std::size_t capacity = std::max(n, 2 * list->capacity);
    // dante_domain is a plain record: realloc keeps the entries, the tail is cleared below.
    void* grown = std::realloc(list->items, capacity * sizeof(dante_domain));
    if (grown == nullptr) return SdkError::NOMEMORY;
    list->items = static_cast<dante_domain*>(grown);
    // Clears from the old capacity to the new, not from the count, so every slot past the old
    // capacity starts as zero.
    std::memset(list->items + list->capacity, 0,
                (capacity - list->capacity) * sizeof(dante_domain));
    list->capacity = capacity;
    return SdkError::SUCCESS;
}

SdkError domain_list_resize(dante_domain_list* list, std::size_t n) {
    if (list == nullptr) return SdkError::INVALIDPARAMETER;
    // Zero frees the array rather than keeping it, so the capacity drops to 0 as well.
    if (n == 0) {
        domain_list_free(list);
        return SdkError::SUCCESS;
    }
    const SdkError e = domain_list_reserve(list, n);
    if (e != SdkError::SUCCESS) return e;
    // Slots between the count and the old capacity may still hold records left by an earlier
    // shrink, so growing within the capacity clears them here.
    if (n > list->count)
        std::memset(list->items + list->count, 0, (n - list->count) * sizeof(dante_domain));
    list->count = n;
    return SdkError::SUCCESS;
}

SdkError domain_list_append(dante_domain_list* list, const dante_domain& domain) {
    if (list == nullptr) return SdkError::INVALIDPARAMETER;
    const SdkError e = domain_list_resize(list, list->count + 1);
    // After the resize the new slot is the last one, at index count - 1.
    if (e == SdkError::SUCCESS) list->items[list->count - 1] = domain;
    return e;
}

SdkError domain_list_assign(dante_domain_list* to, const dante_domain_list& from) {
    if (to == nullptr) return SdkError::INVALIDPARAMETER;
    // Copying a list onto itself would make memcpy's source and destination overlap.
    if (to == &from) return SdkError::SUCCESS;
    const SdkError e = domain_list_resize(to, from.count);
    if (e != SdkError::SUCCESS) return e;
    // When `from` is empty its items may be null and the resize to 0 has already freed `to`, so
    // nothing is copied.
    if (from.count) std::memcpy(to->items, from.items, from.count * sizeof(dante_domain));
    return SdkError::SUCCESS;
}

void domain_list_free(dante_domain_list* list) {
    if (list == nullptr) return;
    std::free(list->items);
    *list = dante_domain_list{};
}

bool domain_equal(const dante_domain& a, const dante_domain& b) {
    return domain_id_equal(a.id, b.id) && a.level == b.level && a.number == b.number &&
           TextEqual(a.name, b.name) && domain_id_equal(a.aux_id, b.aux_id) &&
           TextEqual(a.aux_text, b.aux_text) && a.flags == b.flags && a.access == b.access;
}

bool domain_list_equal(const dante_domain_list& a, const dante_domain_list& b) {
    if (a.count != b.count) return false;
    for (std::size_t i = 0; i < a.count; ++i)
        if (!domain_equal(a.items[i], b.items[i])) return false;
    return true;
}

const dante_domain* domain_list_find_number(const dante_domain_list& list, std::uint16_t number) {
    for (std::size_t i = 0; i < list.count; ++i)
        if (list.items[i].number == number) return &list.items[i];
    return nullptr;
}

const dante_domain* domain_list_find_id(const dante_domain_list& list,
                                        const std::uint8_t id[kDanteDomainIdSize]) {
    for (std::size_t i = 0; i < list.count; ++i)
        if (domain_id_equal(list.items[i].id, id)) return &list.items[i];
    return nullptr;
}

const dante_domain* domain_list_find_name(const dante_domain_list& list, const char* name) {
    // A name of 128 or more characters never matches, even one whose first 128 bytes equal a
    // stored field that has no terminator.
    if (name == nullptr) return nullptr;
    for (std::size_t i = 0; i < list.count; ++i)
        if (std::strncmp(list.items[i].name, name, kDanteDomainTextSize) == 0 &&
            std::strlen(name) < kDanteDomainTextSize)
            return &list.items[i];
    return nullptr;
}

dante_domain domain_ad_hoc() {
    dante_domain d{};
    std::memset(d.id, 0xFF, sizeof d.id);
    d.number = kDanteAdHocDomainNumber;
    // Flags 0x1 and 0x4 give 5; level, name and the aux fields stay zero from the
    // value-initialisation.
    d.flags = kDanteDomainFlag1 | kDanteDomainFlag4;
    d.access = 0xFFFFFFFFu;
    return d;
}

bool domain_id_is_zero(const std::uint8_t id[kDanteDomainIdSize]) {
    for (std::size_t i = 0; i < kDanteDomainIdSize; ++i)
        if (id[i] != 0) return false;
    return true;
}

bool domain_id_equal(const std::uint8_t a[kDanteDomainIdSize],
                     const std::uint8_t b[kDanteDomainIdSize]) {
    return std::memcmp(a, b, kDanteDomainIdSize) == 0;
}

void domain_public_copy(const dante_domain* from, dante_domain* out) {
    if (out == nullptr) return;
    // Clearing the whole record first leaves flags, access and padding zero, and a null source
    // yields the all-zero record.
    std::memset(out, 0, sizeof *out);
    if (from == nullptr) return;
    std::memcpy(out->id, from->id, sizeof out->id);
    out->level = from->level;
    out->number = from->number;
    std::memcpy(out->name, from->name, sizeof out->name);
    std::memcpy(out->aux_id, from->aux_id, sizeof out->aux_id);
    std::memcpy(out->aux_text, from->aux_text, sizeof out->aux_text);
}
