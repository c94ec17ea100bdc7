#pragma once

// Reads the domain list the Domain Manager sends on the link (the payload of a type-3 message):
// a leading block, then one list message whose body carries flags, an index of domain entries
// and, for a partial update, the range of domain numbers it covers. Every offset and length is
// checked before it is used; all reads go through ByteReader.
#include <cstddef>
#include <cstdint>

#include "domains/handler/domain_list.h"

// Body flags of the list message.
inline constexpr std::uint16_t kDomainListIndexPresent = 0x0001;
inline constexpr std::uint16_t kDomainListPartial = 0x0002;
inline constexpr std::size_t kDomainEntrySize = 56;

// Entry flags: which fields an entry carries.
enum DomainEntryFlag : std::uint16_t {
    kEntryId = 0x0001,
    kEntryName = 0x0002,
    kEntryNumber = 0x0004,
    kEntryLevel = 0x0008,
    kEntryAuxId = 0x0010,
    kEntryAccessBlock = 0x0020,
    kEntryAccessLength = 0x0040,
    kEntryAccessMask = 0x0080,
    kEntryAccessValue = 0x0100,
    kEntryAuxText = 0x0200,
    kEntryExtraFlags = 0x0400,
};

enum class DomainListFault {
    None,
    Packet,   // the leading block or the room for a list message
    Message,  // the list message's head, body or index (see `error`)
};

struct DomainListRead {
    DomainListFault fault = DomainListFault::None;
    SdkError error = SdkError::SUCCESS;  // what was wrong with the list message
    bool partial = false;
    std::uint16_t first = 0;  // the numbers a partial update covers
    std::uint16_t last = 0;
    bool cutShort = false;      // an entry could not be read: the list ends before it
    std::size_t longNames = 0;  // names of 128 or more characters, cut to 127
};

// Empties `out`, then fills it: the ad-hoc domain first when this is a full list and
// `includeAdHoc` is set (an entry of the list for it is then left out), then one domain per
// index entry in index order. On a fault `out` is
// left empty. NOMEMORY from the list is reported as a Message fault.
DomainListRead domain_list_read(const std::uint8_t* payload, std::size_t length, bool includeAdHoc,
                                dante_domain_list* out);

// The access mask and value of an entry (4 bytes each) as they apply to a domain.
struct DomainAccessBlock {
    std::uint8_t mask[4] = {0xFF, 0xFF, 0xFF, 0x0F};  // bits 0..27
    std::uint8_t value[4] = {0, 0, 0, 0};
};
// bit 0 always; every bit when level is 3; bit i+1 from value bit i where mask bit i is set.
std::uint32_t domain_access_from(std::int32_t level, const DomainAccessBlock& block);
// The domain flags from an entry's extra flags.
std::uint32_t domain_flags_from_extra(std::uint16_t extra);
