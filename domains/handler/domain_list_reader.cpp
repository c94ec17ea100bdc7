/*
 * Parses the Domain Manager's domain-list payload into dante_domain records. domain_list_read
 * checks a leading block, then a message with an 8-byte head (size, opcode, body offset, body
 * length), then the body's flags and an index of 16-bit entry offsets. ReadEntry reads each
 * fixed-size entry, reaching its texts and access block through further offsets that ListMessage
 * bounds to the message. Entry flags choose which fields are present, and the two exported helpers
 * map the extra-flags word and the access block to the public flags and access bits.
 */
#include "domains/handler/domain_list_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/byte_io.h"
#include "common/ignore_result.h"

namespace {

constexpr std::size_t kLeadingBlockMin = 8;
constexpr std::uint16_t kLeadingBlockType = 1;
constexpr std::size_t kMessageHead = 8;
// This opcode's body offset and body length need not be multiples of 4.
constexpr std::uint16_t kOpcodeUnaligned = 0x8005;

// Example: 10 becomes 12 and 8 stays 8.
std::size_t RoundUp4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

// The list message: its bytes (exactly its declared length) and where its body starts. Every
// offset an entry gives must be non-zero, at or after the body and inside the message.
struct ListMessage {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::size_t body = 0;

    bool offsetOk(std::size_t offset) const {
        // Because the body starts at least 8 bytes in, no offset into the message head is
        // accepted.
        return offset != 0 && offset >= body && offset < size;
    }
};

// A zero-terminated text inside the message, cut to 127 characters (`cut` tells).
bool ReadText(const ListMessage& m, ByteReader& r, std::size_t offset,
              char (&out)[kDanteDomainTextSize], bool* cut) {
    if (!m.offsetOk(offset)) return false;
    const std::string_view text = r.cstring(offset);
    if (!r.ok()) return false;
    // Example: a 200-character text keeps its first 127 and sets *cut, while a 127-character text
    // fits whole.
    const std::size_t n = std::min(text.size(), kDanteDomainTextSize - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    if (cut) *cut = text.size() > n;
    return true;
}

// The two forms of access block. The one of flag 0x0020 replaces the first n bytes of mask and
// value and clears the rest; the three-offset form replaces the first n bytes and leaves the
// rest at the default.
bool ReadAccess(const ListMessage& m, ByteReader& r, std::size_t at, std::uint16_t flags,
                DomainAccessBlock* block) {
    constexpr std::uint16_t kTriple = kEntryAccessLength | kEntryAccessMask | kEntryAccessValue;
    if ((flags & kTriple) == kTriple) {
        // The length is capped at the 4 bytes a block holds, and the mask and the value each lie
        // at their own offset, taken from entry bytes 42 to 47.
        const std::size_t n = std::min<std::size_t>(r.be16(at + 42), 4);
        const std::size_t maskAt = r.be16(at + 44);
        const std::size_t valueAt = r.be16(at + 46);
        if (!m.offsetOk(maskAt) || !m.offsetOk(valueAt)) return false;
        r.bytes(maskAt, block->mask, n);
        r.bytes(valueAt, block->value, n);
        return r.ok();
    }
    if (flags & kEntryAccessBlock) {
        // This form's block is a 16-bit length followed by four mask bytes and four value bytes,
        // all read whatever the length, so the block needs 10 bytes in the message.
        const std::size_t blockAt = r.be16(at + 40);
        if (!m.offsetOk(blockAt)) return false;
        const std::size_t n = std::min<std::size_t>(r.be16(blockAt), 4);
        std::uint8_t mask[4];
        std::uint8_t value[4];
        r.bytes(blockAt + 2, mask, 4);
        r.bytes(blockAt + 6, value, 4);
        if (!r.ok()) return false;
        for (std::size_t i = 0; i < 4; ++i) {
            block->mask[i] = i < n ? mask[i] : 0;
            block->value[i] = i < n ? value[i] : 0;
        }
    }
    // With neither form flagged, the block keeps its default.
    return true;
}

// One 56-byte entry at `at`; false when any part of it cannot be read.
bool ReadEntry(const ListMessage& m, std::size_t at, dante_domain* d, bool* longName) {
    ByteReader r(m.bytes, m.size);
    // Entries have a fixed size, so the whole entry must lie in the message before any field is
    // read.
    if (!m.offsetOk(at) || !r.has(at, kDomainEntrySize)) return false;
    // Fields whose flag is absent stay zero.
    std::memset(d, 0, sizeof *d);
    const std::uint16_t flags = r.be16(at);
    if (flags & kEntryId) r.bytes(at + 2, d->id, sizeof d->id);
    if ((flags & kEntryName) && !ReadText(m, r, r.be16(at + 18), d->name, longName)) return false;
    if (flags & kEntryNumber) d->number = r.be16(at + 20);
    // The level is a signed 16-bit value, so 0xFFFF reads as -1.
    if (flags & kEntryLevel) d->level = static_cast<std::int16_t>(r.be16(at + 22));
    if (flags & kEntryAuxId) r.bytes(at + 24, d->aux_id, sizeof d->aux_id);
    DomainAccessBlock block;
    if (!ReadAccess(m, r, at, flags, &block)) return false;
    bool auxCut = false;
    if ((flags & kEntryAuxText) && !ReadText(m, r, r.be16(at + 48), d->aux_text, &auxCut))
        return false;
    // Without the extra-flags field the word defaults to 0x4, which maps to kDanteDomainFlag2.
    const std::uint16_t extra = (flags & kEntryExtraFlags) ? r.be16(at + 52) : 0x4;
    d->flags = domain_flags_from_extra(extra);
    d->access = domain_access_from(d->level, block);
    return r.ok();
}

DomainListRead MessageFault(SdkError error) {
    DomainListRead read;
    read.fault = DomainListFault::Message;
    read.error = error;
    return read;
}

}  // namespace

// Bits 0x2 and 0x4 trade places while 0x1 and 0x8 keep theirs, and other bits are dropped: extra
// 0x3 gives flags 0x5.
std::uint32_t domain_flags_from_extra(std::uint16_t extra) {
    std::uint32_t flags = 0;
    if (extra & 0x1) flags |= kDanteDomainFlag1;
    if (extra & 0x4) flags |= kDanteDomainFlag2;
    if (extra & 0x8) flags |= kDanteDomainFlag8;
    if (extra & 0x2) flags |= kDanteDomainFlag4;
    return flags;
}

std::uint32_t domain_access_from(std::int32_t level, const DomainAccessBlock& block) {
    // Level 3 starts with every bit set and any other level with none; bit 0 is then always set.
    std::uint32_t access = level == 3 ? 0xFFFFFFFFu : 0u;
    access |= 1u;
    // Mask bit i (byte i/8, bit i%8 from the least significant) selects access bit i+1, which the
    // matching value bit sets or clears; only 28 of the 32 block bits count. Example: at level 3,
    // mask byte 0 = 0x01 and value byte 0 = 0x00 clear bit 1, giving 0xFFFFFFFD.
    for (unsigned i = 0; i < 28; ++i) {
        if (!((block.mask[i / 8] >> (i % 8)) & 1u)) continue;
        const std::uint32_t bit = 1u << (i + 1);
        if ((block.value[i / 8] >> (i % 8)) & 1u)
            access |= bit;
        else
            access &= ~bit;
    }
    return access;
}

DomainListRead domain_list_read(const std::uint8_t* payload, std::size_t length, bool includeAdHoc,
                                dante_domain_list* out) {
    // Emptying `out` first means every fault returns an empty list; only a cut-short read keeps
    // the entries before the bad one.
    IgnoreResult(domain_list_resize(out, 0), "shrinking to nothing frees and cannot fail");
    DomainListRead read;
    ByteReader p(payload, length);
    const std::size_t lead = p.be16(0);
    const std::uint16_t leadType = p.be16(2);
    // The message starts at the leading block's length rounded up to 4, so a 10-byte lead puts it
    // at offset 12, and more than 4 bytes must follow.
    const std::size_t at = RoundUp4(lead);
    if (!p.ok() || lead < kLeadingBlockMin || leadType != kLeadingBlockType || at >= length ||
        length - at <= 4) {
        read.fault = DomainListFault::Packet;
        return read;
    }

    ByteReader whole = p.sub(at, length - at);
    const std::size_t size = whole.be16(0);
    const std::uint16_t opcode = whole.be16(2);
    const std::size_t bodyOffset = whole.be16(4);
    const std::size_t bodyLength = whole.be16(6);
    // The declared message size must be a multiple of 4 and at least the 8-byte head.
    if (size % 4 != 0 || size < kMessageHead) return MessageFault(SdkError::INVALIDDATA);
    // A message longer than the bytes received is reported as TRUNCATED rather than INVALIDDATA.
    if (size > whole.size()) return MessageFault(SdkError::TRUNCATED);
    if (opcode != kOpcodeUnaligned && (bodyOffset % 4 != 0 || bodyLength % 4 != 0))
        return MessageFault(SdkError::INVALIDDATA);
    // The body offset counts from the end of the head, and the whole body must fit inside the
    // declared size.
    if (kMessageHead + bodyOffset + bodyLength > size) return MessageFault(SdkError::INVALIDDATA);

    // The message is bounded by its declared size, so any bytes after it in the payload are
    // ignored.
    ListMessage m{whole.data(), size, kMessageHead + bodyOffset};
    ByteReader r(m.bytes, m.size);
    // These words are read before the body length is checked; the length test and the ok() test
    // below refuse a body too short for them.
    const std::uint16_t bodyFlags = r.be16(m.body);
    const std::size_t indexAt = r.be16(m.body + 2);
    read.partial = (bodyFlags & kDomainListPartial) != 0;
    // A partial body also carries the first and last covered numbers, so it needs 8 bytes instead
    // of 4.
    const std::size_t headNeeded = read.partial ? 8 : 4;
    if (bodyLength < headNeeded) return MessageFault(SdkError::INVALIDDATA);
    if (read.partial) {
        read.first = r.be16(m.body + 4);
        read.last = r.be16(m.body + 6);
    }

    std::size_t count = 0;
    // Without the index flag the count stays 0 and the list holds no entries from the message.
    if (bodyFlags & kDomainListIndexPresent) {
        if (!m.offsetOk(indexAt)) return MessageFault(SdkError::INVALIDDATA);
        count = r.be16(indexAt);
        // Each index slot is a 16-bit entry offset following the 16-bit count.
        if (!r.has(indexAt + 2, 2 * count)) return MessageFault(SdkError::TRUNCATED);
    }
    if (!r.ok()) return MessageFault(SdkError::INVALIDDATA);

    const dante_domain adHoc = domain_ad_hoc();
    // Only full lists get the ad-hoc record at their head; a partial read never adds it.
    const bool adHocFirst = !read.partial && includeAdHoc;
    if (adHocFirst && domain_list_append(out, adHoc) != SdkError::SUCCESS)
        return MessageFault(SdkError::NOMEMORY);
    for (std::size_t i = 0; i < count; ++i) {
        dante_domain d;
        bool longName = false;
        if (!ReadEntry(m, r.be16(indexAt + 2 + 2 * i), &d, &longName)) {
            // A bad entry ends the loop but not the read: the earlier entries stay in `out` and
            // cutShort tells the caller.
            read.cutShort = true;
            break;
        }
        if (longName) ++read.longNames;
        // A Domain Manager that names the ad-hoc domain itself must not list it twice.
        if (adHocFirst && domain_id_equal(d.id, adHoc.id)) continue;
        if (domain_list_append(out, d) != SdkError::SUCCESS) {
            // On allocation failure the entries read so far are dropped, so NOMEMORY always comes
            // with an empty list.
            IgnoreResult(domain_list_resize(out, 0), "shrinking to nothing frees and cannot fail");
            return MessageFault(SdkError::NOMEMORY);
        }
    }
    return read;
}
