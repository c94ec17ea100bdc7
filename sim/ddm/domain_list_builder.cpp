#include "sim/ddm/domain_list_builder.h"

#include <cstring>

#include "common/byte_io.h"

namespace {

constexpr std::size_t kLeadingBlock = 8;
constexpr std::size_t kBodyOffset = 8;  // the body right after the message head
constexpr std::size_t kEntrySize = 56;
constexpr std::uint16_t kEntryFlags = 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0400;
constexpr std::uint16_t kExtraFlags = 0x4;

std::size_t RoundUp4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

}  // namespace

std::vector<std::uint8_t> BuildDomainList(const std::vector<DdmDomain>& domains) {
    const std::size_t n = domains.size();
    const std::size_t index = kBodyOffset + 8;
    const std::size_t entries = RoundUp4(index + 2 + 2 * n);
    std::size_t names = entries + n * kEntrySize;
    std::size_t end = names;
    for (const DdmDomain& d : domains) end += d.name.size() + 1;
    end = RoundUp4(end);

    std::vector<std::uint8_t> out(kLeadingBlock + end, 0);
    PutBe16(&out[0], kLeadingBlock);
    PutBe16(&out[2], 1);
    std::uint8_t* m = &out[kLeadingBlock];
    PutBe16(m + 0, static_cast<std::uint16_t>(end));
    PutBe16(m + 2, 0x8004);
    PutBe16(m + 4, 0);  // body offset from message byte 8
    PutBe16(m + 6, static_cast<std::uint16_t>(end - kBodyOffset));
    PutBe16(m + kBodyOffset, 0x0001);  // index present, full list
    PutBe16(m + kBodyOffset + 2, static_cast<std::uint16_t>(index));
    PutBe16(m + index, static_cast<std::uint16_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const DdmDomain& d = domains[i];
        const std::size_t at = entries + i * kEntrySize;
        PutBe16(m + index + 2 + 2 * i, static_cast<std::uint16_t>(at));
        std::uint8_t* e = m + at;
        PutBe16(e + 0, kEntryFlags);
        std::memcpy(e + 2, d.id, sizeof d.id);
        PutBe16(e + 18, static_cast<std::uint16_t>(names));
        PutBe16(e + 20, d.number);
        PutBe16(e + 22, static_cast<std::uint16_t>(d.level));
        PutBe16(e + 52, kExtraFlags);
        std::memcpy(m + names, d.name.c_str(), d.name.size() + 1);
        names += d.name.size() + 1;
    }
    return out;
}
