// Reading DomainMessages: the header with its options, the blocks and their variable items.
#include "dante/domain/domain_message.h"

namespace {

// An endpoint option takes 8 bytes: its length and type, then the 6-byte address.
constexpr std::size_t kEndpointOptionLength = 2 + kDomainEndpointSize;

bool Aligned(std::size_t value) {
    return value % 4 == 0;
}

// The options between `start` and the end of the header. A length that is not a multiple of
// 4, shorter than its own two bytes or reaching past the header makes the header unreadable;
// readers take the first option of each type and step over the others.
SdkError ReadOptions(ByteReader& r, std::size_t start, std::size_t end, DomainMessageHead* out) {
    std::size_t at = start;
    // Each pass needs 2 bytes for length and type. Fewer than 2 bytes left before the header's end
    // ends the list without error, just as a zero length does.
    while (at + 2 <= end) {
        const std::uint8_t length = r.u8(at);
        const std::uint8_t type = r.u8(at + 1);
        if (length == 0) break;
        // The loop keeps at below end, so end - at cannot underflow. For example, an option at 8
        // with length 20 in a 24-byte header is rejected because 20 > 16.
        if (length < 2 || !Aligned(length) || length > end - at) return SdkError::INVALIDDATA;
        const bool destination = type == kDomainOptionDestination;
        const bool source = type == kDomainOptionSource;
        if (destination || source) {
            // Endpoint options shorter than 8 bytes are rejected; longer ones are accepted, and
            // the extra bytes are stepped over.
            if (length < kEndpointOptionLength) return SdkError::INVALIDDATA;
            if (destination && !out->hasDestination) {
                out->destination = ReadDomainEndpoint(r, at + 2);
                out->hasDestination = true;
            } else if (source && !out->hasSource) {
                out->source = ReadDomainEndpoint(r, at + 2);
                out->hasSource = true;
                // sourceAt counts from the message start. In the layout the builder writes, the
                // source option sits at 16, so sourceAt is 18.
                out->sourceAt = static_cast<std::uint16_t>(at + 2);
            }
        }
        at += length;
    }
    // The reader's own state catches any read that fell outside the data.
    return r.ok() ? SdkError::SUCCESS : SdkError::INVALIDDATA;
}

// Where the variable items of a block may lie: behind its fixed part, inside the block.
bool ItemStartValid(const DomainBlock& block, std::uint16_t offset) {
    // The lower bound uses the unpadded fixed length: with a fixedLength of 30, items may start
    // from 42.
    return offset >= kDomainBlockHeadSize + block.fixedLength && offset < block.length;
}

}  // namespace

DomainEndpoint ReadDomainEndpoint(ByteReader& reader, std::size_t offset) {
    DomainEndpoint e;
    // The node is assembled from two big-endian halves, mirroring how PutEndpointOption writes it.
    e.node = static_cast<std::uint32_t>(reader.be16(offset)) << 16 | reader.be16(offset + 2);
    e.consumer = reader.be16(offset + 4);
    return e;
}

SdkError ReadDomainMessageHead(const std::uint8_t* data, std::size_t size, DomainMessageHead* out) {
    *out = DomainMessageHead{};
    ByteReader r(data, size);
    if (!r.has(0, kDomainFixedHeaderSize)) return SdkError::INVALIDDATA;
    out->headerLength = r.be16(0);
    out->version = r.be16(2);
    // Only the low 2 bits of the kind byte are kept, matching what the builder writes.
    out->kind = r.u8(6) & 0x3;
    out->optionOffset = r.u8(7);
    if (out->headerLength < kDomainFixedHeaderSize || out->headerLength > size ||
        !Aligned(out->headerLength))
        return SdkError::INVALIDDATA;
    // An option offset of 0 means there are no options; both has-flags then stay false.
    if (out->optionOffset == 0) return SdkError::SUCCESS;
    // An option offset equal to the header length gives an empty area, and ReadOptions finds
    // nothing.
    if (out->optionOffset < kDomainFixedHeaderSize || out->optionOffset > out->headerLength)
        return SdkError::INVALIDDATA;
    return ReadOptions(r, out->optionOffset, out->headerLength, out);
}

DomainBlockCursor::DomainBlockCursor(const std::uint8_t* data, std::size_t size,
                                     const DomainMessageHead& head)
    : data_(data), size_(size), at_(head.headerLength) {
    // The header length is checked again so that a head which failed to read cannot steer the
    // cursor outside the data.
    if (head.version != kDomainFormatVersion || head.headerLength < kDomainFixedHeaderSize ||
        head.headerLength > size)
        broken_ = true;
}

SdkError DomainBlockCursor::next(DomainBlock* out) {
    *out = DomainBlock{};
    if (broken_) return SdkError::INVALIDDATA;
    // Exactly at the end means DONE; a tail shorter than a block head fails the has() check below.
    if (at_ == size_) return SdkError::DONE;
    ByteReader r(data_ + at_, size_ - at_);
    const std::uint16_t length = r.be16(0);
    const std::uint16_t fieldsLength = r.be16(4);
    const std::uint16_t fixedLength = r.be16(6);
    // For example, a length of 44 with a fixedLength of 30 passes (30 ≤ 32), while a length of 40
    // fails because 30 > 28.
    if (!r.has(0, kDomainBlockHeadSize) || length < kDomainBlockHeadSize || !Aligned(length) ||
        length > r.size() || fieldsLength != 4 || fixedLength > length - kDomainBlockHeadSize) {
        broken_ = true;
        return SdkError::INVALIDDATA;
    }
    out->bytes = data_ + at_;
    out->length = length;
    out->type = r.be16(2);
    out->fixedLength = fixedLength;
    out->sequence = r.be16(8);
    out->status = r.be16(10);
    // Block lengths are multiples of 4, so the next block also starts on a 4-byte boundary.
    at_ += length;
    return SdkError::SUCCESS;
}

SdkError DomainBlockString(const DomainBlock& block, std::uint16_t offset, std::string_view* out) {
    *out = {};
    if (offset == 0) return SdkError::NOTFOUND;
    if (!ItemStartValid(block, offset)) return SdkError::INVALIDDATA;
    ByteReader r = block.reader();
    // cstring must find the terminator inside the block; if it does not, the reader is no longer
    // ok.
    const std::string_view text = r.cstring(offset);
    if (!r.ok()) return SdkError::INVALIDDATA;
    *out = text;
    return SdkError::SUCCESS;
}

SdkError DomainBlockBytes(const DomainBlock& block, std::uint16_t offset, std::size_t length,
                          const std::uint8_t** out) {
    *out = nullptr;
    if (offset == 0) return SdkError::NOTFOUND;
    if (!ItemStartValid(block, offset)) return SdkError::INVALIDDATA;
    ByteReader r = block.reader();
    const auto bytes = r.span(offset, length);
    if (!r.ok()) return SdkError::INVALIDDATA;
    *out = bytes.data() != nullptr ? bytes.data() : block.bytes + offset;
    return SdkError::SUCCESS;
}
