#pragma once

// The payload of a domain-list message (link message type 3) as the Domain Manager sends it: a
// leading block of type 1, then one list message whose body holds the list flags, an index of
// 56-byte domain entries and, for a partial update, the range of numbers it covers. Texts and
// access blocks follow the entries.
#include <cstdint>
#include <vector>

#include "sim/ddm/ddm_options.h"

struct DdmListShape {
    bool partial = false;
    std::uint16_t first = 0;  // the numbers a partial update covers
    std::uint16_t last = 0;
    bool includeAdHoc = false;  // an entry for the ad-hoc domain ahead of the others
};

// Empty when the list does not fit the message's 16-bit lengths and offsets.
std::vector<std::uint8_t> BuildDomainList(const std::vector<DdmDomain>& domains,
                                          const DdmListShape& shape = {});
// The ad-hoc domain as a Domain Manager names it in its list.
DdmDomain DdmAdHocDomain();
