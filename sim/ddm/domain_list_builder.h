#pragma once

// The payload of a domain-list message (link message type 3) as the Domain Manager sends it: a
// leading block of type 1, then one list message with a domain index and one 56-byte entry per
// domain (id, name, number, level and extra flags).
#include <cstdint>
#include <vector>

#include "sim/ddm/ddm_options.h"

std::vector<std::uint8_t> BuildDomainList(const std::vector<DdmDomain>& domains);
