/*
 * Reads the items of a message body by offset. Each accessor makes a fresh bounds-checked
 * ByteReader over the whole body and checks its ok() after reading. list checks that a count and
 * all of its 16-bit slots lie inside the body, and slot and listAt follow the offsets held in
 * those slots to reach nested lists and leaf items. Text is copied cut to the caller's capacity,
 * and the rest of the buffer is zero-filled.
 */
#include "dante/manager/body_reader.h"

#include <cstring>

SdkError BodyReader::list(std::uint16_t offset, List* out) const {
    ByteReader r = in();
    // An odd offset is refused before anything is read.
    if (offset % 2 != 0) return SdkError::INVALIDPARAMETER;
    const std::uint16_t count = r.be16(offset);
    // All `count` slots after the count word must be inside the body. For example, count 3 at
    // offset 4 needs bytes 6 through 11.
    if (!r.ok() || !r.has(offset + 2u, 2 * static_cast<std::size_t>(count)))
        return SdkError::INVALIDPARAMETER;
    *out = List{offset, count};
    return SdkError::SUCCESS;
}

SdkError BodyReader::slot(const List& list, std::uint16_t index, std::uint16_t* out) const {
    if (index >= list.count) return SdkError::INVALIDDATA;
    ByteReader r = in();
    // A slot sits 2 + 2 * index bytes past the list's offset, so slot 1 of a list at 8 is bytes 12
    // and 13.
    const std::uint16_t value = r.be16(list.offset + 2u + 2u * index);
    // A list handed in that was not checked against this body is not read past its end.
    if (!r.ok()) return SdkError::INVALIDPARAMETER;
    *out = value;
    return SdkError::SUCCESS;
}

SdkError BodyReader::listAt(const List& outer, std::uint16_t index, List* out) const {
    std::uint16_t offset = 0;
    if (SdkError e = slot(outer, index, &offset); e != SdkError::SUCCESS) return e;
    return list(offset, out);
}

SdkError BodyReader::string(std::uint16_t offset, char* out, std::size_t capacity) const {
    if (offset % 2 != 0) return SdkError::INVALIDPARAMETER;
    ByteReader r = in();
    const std::string_view text = r.cstring(offset);
    if (!r.ok()) return SdkError::INVALIDPARAMETER;
    // With capacity 0 the text is still checked, but nothing is written to `out`.
    if (capacity == 0) return SdkError::SUCCESS;
    const std::size_t kept = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), kept);
    // The zero fill leaves `out` terminated. For example, "abc" into capacity 8 copies 3 bytes and
    // zeroes the other 5.
    std::memset(out + kept, 0, capacity - kept);
    return SdkError::SUCCESS;
}

SdkError BodyReader::wideString(std::uint16_t offset, std::size_t maxUnits, char16_t* out,
                                std::size_t capacity) const {
    // An offset at or past the end is refused before the reader is positioned.
    if (offset % 4 != 0 || offset >= size_) return SdkError::INVALIDPARAMETER;
    ByteReader r = in();
    r.seek(offset);
    // The terminator must be inside the body even when the text is longer than we keep.
    std::size_t units = 0;
    while (r.readBe32() != 0) ++units;
    if (!r.ok()) return SdkError::INVALIDPARAMETER;
    if (capacity == 0) return SdkError::SUCCESS;
    r.seek(offset);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < units && i < maxUnits; ++i) {
        std::uint32_t c = r.readBe32();
        // Values past U+10FFFF and lone surrogate values are replaced with U+FFFD before encoding.
        if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
        const std::size_t need = c >= 0x10000 ? 2 : 1;
        // One unit is always kept back for the terminator, and a surrogate pair is never split.
        // For example, with capacity 4, two units are kept and a following supplementary character
        // needs 2 + 2 > 3, so copying stops.
        if (kept + need > capacity - 1) break;
        if (need == 2) {
            // For example, U+1F600 gives 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and
            // the low unit is 0xDC00 + 0x200 = 0xDE00.
            out[kept++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[kept++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[kept++] = static_cast<char16_t>(c);
        }
    }
    // The rest of `out`, terminator included, is zeroed.
    for (std::size_t i = kept; i < capacity; ++i) out[i] = 0;
    return SdkError::SUCCESS;
}

SdkError BodyReader::u32(std::uint16_t offset, std::uint32_t* out) const {
    // 32-bit items must start at a multiple of 4.
    if (offset % 4 != 0) return SdkError::INVALIDPARAMETER;
    ByteReader r = in();
    const std::uint32_t value = r.be32(offset);
    if (!r.ok()) return SdkError::INVALIDPARAMETER;
    *out = value;
    return SdkError::SUCCESS;
}

SdkError BodyReader::bytes(std::uint16_t offset, std::uint8_t* out, std::size_t size) const {
    if (offset % 2 != 0) return SdkError::INVALIDPARAMETER;
    ByteReader r = in();
    const std::span<const std::uint8_t> held = r.span(offset, size);
    if (!r.ok()) return SdkError::INVALIDPARAMETER;
    // A size of 0 copies nothing; the range check above still applies to the offset.
    if (size) std::memcpy(out, held.data(), size);
    return SdkError::SUCCESS;
}
