#pragma once

// Lists of dante_domain records as the handler keeps them (the published list and a scratch
// list), and the small record helpers every part of the handler shares.
#include <cstddef>
#include <cstdint>

#include "domains/handler/dante_domain_handler.h"

struct dante_domain_list {
    std::size_t count = 0;
    std::size_t capacity = 0;
    dante_domain* items = nullptr;
};

inline constexpr std::size_t kDomainListInitialCapacity = 4;

// Sets the count to `n`. Growing past the capacity takes the larger of `n` and twice the old
// capacity; space that becomes new is zero-filled. 0 frees the array. NOMEMORY leaves the list
// as it was.
SdkError domain_list_resize(dante_domain_list* list, std::size_t n);
// Makes room for `n` entries without changing the count.
SdkError domain_list_reserve(dante_domain_list* list, std::size_t n);
SdkError domain_list_append(dante_domain_list* list, const dante_domain& domain);
// `to` becomes a copy of `from`, whole records.
SdkError domain_list_assign(dante_domain_list* to, const dante_domain_list& from);
void domain_list_free(dante_domain_list* list);

// Same count and every field of every record equal.
bool domain_list_equal(const dante_domain_list& a, const dante_domain_list& b);
bool domain_equal(const dante_domain& a, const dante_domain& b);

// The first record that matches, or null.
const dante_domain* domain_list_find_number(const dante_domain_list& list, std::uint16_t number);
const dante_domain* domain_list_find_id(const dante_domain_list& list,
                                        const std::uint8_t id[kDanteDomainIdSize]);
const dante_domain* domain_list_find_name(const dante_domain_list& list, const char* name);

// The ad-hoc domain: id of sixteen 0xFF bytes, number 0xFFFF, no name, flags 5, every access bit.
dante_domain domain_ad_hoc();
bool domain_id_is_zero(const std::uint8_t id[kDanteDomainIdSize]);
bool domain_id_equal(const std::uint8_t a[kDanteDomainIdSize],
                     const std::uint8_t b[kDanteDomainIdSize]);
// What callers are handed: the first six fields of `from` (all zero for null).
void domain_public_copy(const dante_domain* from, dante_domain* out);
