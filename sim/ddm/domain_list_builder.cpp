/*
 * Builds the bytes of a domain-list message. They are an 8-byte leading block, then a message
 * head, then a body with the list flags and the index position, then an index of entry positions,
 * a table of 56-byte entries and a data area holding the entries' texts and access bytes. PutEntry
 * fills one entry and appends its variable parts to a DataArea, which returns where each part
 * lands so the entry can point at it. Every position and length counts from the message start and
 * is stored as a big-endian 16-bit value, which is why a list ending beyond 0xFFFF is dropped.
 */
#include "sim/ddm/domain_list_builder.h"

#include <algorithm>
#include <cstring>

#include "common/byte_io.h"

namespace {

constexpr std::size_t kLeadingBlock = 8;
constexpr std::size_t kHead = 8;  // the body right after the message head
constexpr std::size_t kIndex = kHead + 8;
constexpr std::size_t kEntrySize = 56;
constexpr std::uint16_t kOpcode = 0x8004;

// Rounds up to a multiple of 4: 22 becomes 24, and 24 stays 24.
std::size_t RoundUp4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

// The variable part after the entries: texts and access bytes, each placed where an entry
// points at it.
class DataArea {
  public:
    // `start` is the data area's offset from the message start, so each returned position can be
    // stored in an entry directly.
    explicit DataArea(std::size_t start) : start_(start) {}
    // Appends the text with a terminating zero, so an empty text still takes one byte; returns
    // where the text begins.
    std::size_t text(const std::string& s) {
        const std::size_t at = start_ + bytes_.size();
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        bytes_.push_back(0);
        return at;
    }
    std::size_t raw(const std::vector<std::uint8_t>& b) {
        const std::size_t at = start_ + bytes_.size();
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return at;
    }
    std::size_t end() const { return start_ + bytes_.size(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::size_t start_;
    std::vector<std::uint8_t> bytes_;
};

// Ten bytes: the mask length as a big-endian count, then up to four mask bytes at 2 and up to four
// value bytes at 6. Bytes past the fourth are not copied, and missing ones stay zero.
std::vector<std::uint8_t> AccessBlock(const DdmDomain& d) {
    std::vector<std::uint8_t> b(10, 0);
    PutBe16(b.data(), static_cast<std::uint16_t>(d.accessMask.size()));
    std::copy_n(d.accessMask.begin(), std::min<std::size_t>(4, d.accessMask.size()), &b[2]);
    std::copy_n(d.accessValue.begin(), std::min<std::size_t>(4, d.accessValue.size()), &b[6]);
    return b;
}

// One entry; its texts and access bytes go into `data`.
void PutEntry(std::uint8_t* e, const DdmDomain& d, DataArea* data) {
    // The four low bits are set in every entry, and each optional part that is present adds its
    // own bit below. The total goes into the entry's first two bytes only at the end.
    std::uint16_t flags = 0x0001 | 0x0002 | 0x0004 | 0x0008;
    std::memcpy(e + 2, d.id, sizeof d.id);
    PutBe16(e + 18, static_cast<std::uint16_t>(data->text(d.name)));
    PutBe16(e + 20, d.number);
    PutBe16(e + 22, static_cast<std::uint16_t>(d.level));
    // A Block domain points at one access block. An Offsets domain stores the mask length and the
    // separate positions of its mask and value bytes. Any other form adds neither.
    if (d.accessForm == DdmAccessForm::Block) {
        flags |= 0x0020;
        PutBe16(e + 40, static_cast<std::uint16_t>(data->raw(AccessBlock(d))));
    } else if (d.accessForm == DdmAccessForm::Offsets) {
        flags |= 0x0040 | 0x0080 | 0x0100;
        PutBe16(e + 42, static_cast<std::uint16_t>(d.accessMask.size()));
        PutBe16(e + 44, static_cast<std::uint16_t>(data->raw(d.accessMask)));
        PutBe16(e + 46, static_cast<std::uint16_t>(data->raw(d.accessValue)));
    }
    if (!d.auxText.empty()) {
        flags |= 0x0200;
        PutBe16(e + 48, static_cast<std::uint16_t>(data->text(d.auxText)));
    }
    if (d.sendExtraFlags) {
        flags |= 0x0400;
        PutBe16(e + 52, d.extraFlags);
    }
    PutBe16(e, flags);
}

}  // namespace

DdmDomain DdmAdHocDomain() {
    DdmDomain d;
    d.number = 0xFFFF;
    std::memset(d.id, 0xFF, sizeof d.id);
    d.level = 0;
    d.extraFlags = 0x1 | 0x2;
    return d;
}

std::vector<std::uint8_t> BuildDomainList(const std::vector<DdmDomain>& domains,
                                          const DdmListShape& shape) {
    std::vector<DdmDomain> all;
    if (shape.includeAdHoc) all.push_back(DdmAdHocDomain());
    all.insert(all.end(), domains.begin(), domains.end());
    const std::size_t n = all.size();
    // The entry table starts after the index, aligned to 4. For two domains, 16 + 2 + 4 = 22
    // rounds to 24, the table spans bytes 24..135, and the data area starts at 136.
    const std::size_t entries = RoundUp4(kIndex + 2 + 2 * n);
    std::vector<std::uint8_t> table(n * kEntrySize, 0);
    DataArea data(entries + table.size());
    for (std::size_t i = 0; i < n; ++i) PutEntry(&table[i * kEntrySize], all[i], &data);
    const std::size_t end = RoundUp4(data.end());
    // Positions are cast to 16 bits while the entries are filled, so a list ending past 0xFFFF
    // would hold cut-off positions; such a list is refused as a whole.
    if (end > 0xFFFF) return {};

    std::vector<std::uint8_t> out(kLeadingBlock + end, 0);
    PutBe16(&out[0], kLeadingBlock);
    PutBe16(&out[2], 1);
    std::uint8_t* m = &out[kLeadingBlock];
    PutBe16(m + 0, static_cast<std::uint16_t>(end));
    PutBe16(m + 2, kOpcode);
    PutBe16(m + 4, 0);  // body offset from message byte 8
    // The body length counts everything after the 8-byte head.
    PutBe16(m + 6, static_cast<std::uint16_t>(end - kHead));
    PutBe16(m + kHead, static_cast<std::uint16_t>(0x0001 | (shape.partial ? 0x0002 : 0)));
    PutBe16(m + kHead + 2, static_cast<std::uint16_t>(kIndex));
    PutBe16(m + kHead + 4, shape.first);
    PutBe16(m + kHead + 6, shape.last);
    PutBe16(m + kIndex, static_cast<std::uint16_t>(n));
    for (std::size_t i = 0; i < n; ++i)
        PutBe16(m + kIndex + 2 + 2 * i, static_cast<std::uint16_t>(entries + i * kEntrySize));
    if (!table.empty()) std::memcpy(m + entries, table.data(), table.size());
    if (!data.bytes().empty())
        std::memcpy(m + entries + table.size(), data.bytes().data(), data.bytes().size());
    return out;
}
