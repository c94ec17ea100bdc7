#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/unicast_dns/nslookup.h"

// The id of a reply and the question it answers (the first one of its question section).
struct NslookupQuestion {
    std::uint16_t id = 0;
    std::uint16_t count = 0;  // questions in the reply; only the first is kept
    std::string name;         // without a trailing dot
    std::uint16_t type = 0;
    std::uint16_t rrclass = 0;
};

// Reads a DNS reply: its error code (RCODE), every record of the answer, authority and
// additional sections and, when `question` is given, its id and first question. Names are
// expanded by c-ares (compression pointers included); all the fixed fields are read through the
// bounds-checked reader. False for a message that is cut short or malformed anywhere.
bool NslookupParseReply(const std::uint8_t* message, std::size_t size, int* rcode,
                        std::vector<NslookupRecord>& records, NslookupQuestion* question = nullptr);

// Names compared as DNS compares them: ASCII letters without regard to case, a trailing dot
// on either side ignored.
bool NslookupSameName(std::string_view a, std::string_view b);
