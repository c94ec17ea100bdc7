#include "dante/manager/body_reader.h"

#include <cstring>

SdkError BodyReader::list(std::uint16_t offset, List* out) const {
    if (offset % 2 != 0 || !inside(offset, 2)) return SdkError::INVALIDPARAMETER;
    const std::uint16_t count = get16(offset);
    if (!inside(offset + 2u, 2 * static_cast<std::size_t>(count)))
        return SdkError::INVALIDPARAMETER;
    *out = List{offset, count};
    return SdkError::SUCCESS;
}

SdkError BodyReader::slot(const List& list, std::uint16_t index, std::uint16_t* out) const {
    if (index >= list.count) return SdkError::INVALIDDATA;
    *out = get16(list.offset + 2u + 2u * index);
    return SdkError::SUCCESS;
}

SdkError BodyReader::listAt(const List& outer, std::uint16_t index, List* out) const {
    std::uint16_t offset = 0;
    if (SdkError e = slot(outer, index, &offset); e != SdkError::SUCCESS) return e;
    return list(offset, out);
}

SdkError BodyReader::string(std::uint16_t offset, char* out, std::size_t capacity) const {
    if (offset % 2 != 0 || offset >= size_) return SdkError::INVALIDPARAMETER;
    const void* end = std::memchr(body_ + offset, 0, size_ - offset);
    if (!end) return SdkError::INVALIDPARAMETER;
    const std::size_t length =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - (body_ + offset));
    if (capacity == 0) return SdkError::SUCCESS;
    const std::size_t kept = length < capacity - 1 ? length : capacity - 1;
    std::memcpy(out, body_ + offset, kept);
    std::memset(out + kept, 0, capacity - kept);
    return SdkError::SUCCESS;
}

SdkError BodyReader::wideString(std::uint16_t offset, std::size_t maxUnits, char16_t* out,
                                std::size_t capacity) const {
    if (offset % 4 != 0 || offset >= size_) return SdkError::INVALIDPARAMETER;
    // The terminator must be inside the body even when the text is longer than we keep.
    std::size_t units = 0;
    for (;; ++units) {
        if (!inside(offset + 4 * units, 4)) return SdkError::INVALIDPARAMETER;
        const std::size_t at = offset + 4 * units;
        if (get16(at) == 0 && get16(at + 2) == 0) break;
    }
    if (capacity == 0) return SdkError::SUCCESS;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < units && i < maxUnits; ++i) {
        const std::size_t at = offset + 4 * i;
        std::uint32_t c = (static_cast<std::uint32_t>(get16(at)) << 16) | get16(at + 2);
        if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
        const std::size_t need = c >= 0x10000 ? 2 : 1;
        if (kept + need > capacity - 1) break;
        if (need == 2) {
            out[kept++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[kept++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[kept++] = static_cast<char16_t>(c);
        }
    }
    for (std::size_t i = kept; i < capacity; ++i) out[i] = 0;
    return SdkError::SUCCESS;
}

SdkError BodyReader::u32(std::uint16_t offset, std::uint32_t* out) const {
    if (offset % 4 != 0 || !inside(offset, 4)) return SdkError::INVALIDPARAMETER;
    *out = (static_cast<std::uint32_t>(get16(offset)) << 16) | get16(offset + 2u);
    return SdkError::SUCCESS;
}

SdkError BodyReader::bytes(std::uint16_t offset, std::uint8_t* out, std::size_t size) const {
    if (offset % 2 != 0 || !inside(offset, size)) return SdkError::INVALIDPARAMETER;
    if (size) std::memcpy(out, body_ + offset, size);
    return SdkError::SUCCESS;
}
