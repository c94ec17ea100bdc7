/*
 * Appends items to a body buffer through ByteWriter. Each item gets padding and a zeroed region
 * from reserve, has its contents set in place, and has its offset stored into a slot of a list
 * reserved earlier. root must come first so that it sits at offset 0, and every list therefore
 * comes before the items its slots point to. A failure rolls the writer back to its mark, so the
 * body is left as it was before that item.
 */
#include "dante/manager/body_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

bool BodyWriter::reserve(std::size_t align, std::size_t size, std::uint16_t* offset) {
    const ByteWriter::Mark before = out_.mark();
    out_.pad(align);
    const std::size_t start = out_.size();
    out_.putZeros(size);
    // A start beyond 0xFFFF cannot be stored in a 16-bit slot. The rollback also removes the
    // padding just added.
    if (!out_.ok() || start > 0xFFFF) {
        out_.rollback(before);
        return false;
    }
    *offset = static_cast<std::uint16_t>(start);
    return true;
}

SdkError BodyWriter::root(std::uint16_t count) {
    // Only an empty body takes the root, which guarantees the root's offset is 0.
    if (out_.size() != 0) return SdkError::INVALIDSTATE;
    std::uint16_t offset = 0;
    if (!reserve(2, 2 + 2 * static_cast<std::size_t>(count), &offset)) return SdkError::MSGSIZE;
    out_.setBe16(offset, count);
    return SdkError::SUCCESS;
}

void BodyWriter::value(Slot slot, std::uint16_t value) {
    // A slot's position is list + 2 + 2 * index, so slot {0, 2} is bytes 6 and 7.
    out_.setBe16(slot.list + 2u + 2u * slot.index, value);
}

SdkError BodyWriter::list(Slot slot, std::uint16_t count, std::uint16_t* offset) {
    std::uint16_t at = 0;
    if (!reserve(2, 2 + 2 * static_cast<std::size_t>(count), &at)) return SdkError::MSGSIZE;
    out_.setBe16(at, count);
    value(slot, at);
    if (offset) *offset = at;
    return SdkError::SUCCESS;
}

SdkError BodyWriter::string(Slot slot, std::string_view text) {
    // Text stops at an embedded zero, as it would on the reading side.
    const std::size_t length = std::min(text.size(), text.find('\0'));
    // This is the length plus a terminator, rounded up to even. "abc" takes (3 + 2) / 2 * 2 = 4
    // bytes and "abcd" takes 6; the zeros from reserve supply the terminator and the padding.
    const std::size_t size = (length + 1 + 1) / 2 * 2;
    std::uint16_t at = 0;
    if (!reserve(2, size, &at)) return SdkError::MSGSIZE;
    std::memcpy(out_.data() + at, text.data(), length);
    value(slot, at);
    return SdkError::SUCCESS;
}

SdkError BodyWriter::wideString(Slot slot, std::u16string_view text) {
    std::vector<std::uint32_t> units;
    for (std::size_t i = 0; i < text.size() && text[i] != 0; ++i) {
        std::uint32_t c = text[i];
        // A high surrogate followed by a low one is joined into one code point; for example, D83D
        // DE00 gives 0x1F600. An unpaired surrogate is written as its own unit.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        units.push_back(c);
    }
    // The terminating zero unit is counted in the reserved size.
    units.push_back(0);
    std::uint16_t at = 0;
    if (!reserve(4, 4 * units.size(), &at)) return SdkError::MSGSIZE;
    for (std::size_t i = 0; i < units.size(); ++i) out_.setBe32(at + 4 * i, units[i]);
    value(slot, at);
    return SdkError::SUCCESS;
}

SdkError BodyWriter::u32(Slot slot, std::uint32_t v) {
    std::uint16_t at = 0;
    if (!reserve(4, 4, &at)) return SdkError::MSGSIZE;
    out_.setBe32(at, v);
    value(slot, at);
    return SdkError::SUCCESS;
}

SdkError BodyWriter::bytes(Slot slot, const std::uint8_t* data, std::size_t size) {
    std::uint16_t at = 0;
    // An odd size is padded, so 5 bytes take 6.
    if (!reserve(2, (size + 1) / 2 * 2, &at)) return SdkError::MSGSIZE;
    if (size) std::memcpy(out_.data() + at, data, size);
    value(slot, at);
    return SdkError::SUCCESS;
}
