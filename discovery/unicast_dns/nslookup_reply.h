#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "discovery/unicast_dns/nslookup.h"

// Reads a DNS reply: its error code (RCODE) and every record of the answer, authority and
// additional sections. Names are expanded by c-ares (compression pointers included); all the
// fixed fields are read through the bounds-checked reader. False for a message that is cut
// short or malformed anywhere.
bool NslookupParseReply(const std::uint8_t* message, std::size_t size, int* rcode,
                        std::vector<NslookupRecord>& records);

// Names compared as DNS compares them: ASCII letters without regard to case, a trailing dot
// on either side ignored.
bool NslookupSameName(std::string_view a, std::string_view b);
