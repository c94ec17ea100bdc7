// Building DomainMessages into a buffer of fixed capacity.
#include <algorithm>

#include "dante/domain/domain_message.h"

namespace {

// Rounds up to a multiple of 4: 5 gives 8, while 8 and 0 stay as they are.
std::size_t Padded(std::size_t n) {
    return (n + 3) & ~static_cast<std::size_t>(3);
}

// Each endpoint option is 8 bytes: the length byte (2 + 6), the type, the node as two big-endian
// halves and the consumer. The two options together fill the 16-byte option area exactly.
void PutEndpointOption(ByteWriter& w, std::uint8_t type, const DomainEndpoint& e) {
    w.putU8(static_cast<std::uint8_t>(2 + kDomainEndpointSize));
    w.putU8(type);
    w.putBe16(static_cast<std::uint16_t>(e.node >> 16));
    w.putBe16(static_cast<std::uint16_t>(e.node));
    w.putBe16(e.consumer);
}

}  // namespace

DomainMessageBuilder::DomainMessageBuilder(std::uint8_t* buffer, std::size_t capacity)
    : writer_(buffer, capacity) {}

void DomainMessageBuilder::start(std::uint8_t kind, const DomainEndpoint& destination,
                                 const DomainEndpoint& source) {
    // Rolls the writer back to an empty mark so that every start() begins a new message at the
    // buffer's start and one builder can be reused.
    writer_.rollback(ByteWriter::Mark{});
    inBlock_ = false;
    itemFailed_ = false;
    // The header length is 24 (8 + 16) because blocks begin right after the option area. The
    // option offset of 8 points just behind the fixed header.
    writer_.putBe16(static_cast<std::uint16_t>(kDomainHeaderSize));
    writer_.putBe16(kDomainFormatVersion);
    writer_.putBe16(kDomainHeaderMagic);
    writer_.putU8(kind & 0x3);
    writer_.putU8(static_cast<std::uint8_t>(kDomainFixedHeaderSize));
    // The mark records where the options begin so that the zero fill can measure how much of the
    // area they used.
    const ByteWriter::Mark options = writer_.mark();
    PutEndpointOption(writer_, kDomainOptionDestination, destination);
    PutEndpointOption(writer_, kDomainOptionSource, source);
    // The option area has a fixed size; what the options leave of it stays zero.
    if (writer_.ok()) writer_.putZeros(kDomainOptionAreaSize - (writer_.size() - options.size));
}

void DomainMessageBuilder::beginBlock(std::uint16_t type, std::uint16_t sequence,
                                      std::uint16_t status, std::uint16_t fixedLength) {
    // Beginning a block closes any open one first, so that the open block gets its length field
    // written.
    if (inBlock_) endBlock();
    blockStart_ = writer_.size();
    fixedLength_ = fixedLength;
    inBlock_ = true;
    writer_.putBe16(0);  // the length, once the block is complete
    writer_.putBe16(type);
    // The reader rejects any block whose field at byte 4 is not 4.
    writer_.putBe16(4);
    writer_.putBe16(fixedLength);
    writer_.putBe16(sequence);
    writer_.putBe16(status);
    // The fixed part is zero-filled up to its padded size. For example, a fixedLength of 30 writes
    // 32 zero bytes, so variable items start at 12 + 32 = 44 from the block start.
    writer_.putZeros(Padded(fixedLength));
}

void DomainMessageBuilder::fixed16(std::size_t at, std::uint16_t value) {
    // The bound is the declared fixed length, not the padded one. A write past it marks the writer
    // failed, so finish() returns NOMEMORY.
    if (at + 2 > fixedLength_) return writer_.fail();
    writer_.setBe16(blockStart_ + kDomainBlockHeadSize + at, value);
}

void DomainMessageBuilder::fixed32(std::size_t at, std::uint32_t value) {
    if (at + 4 > fixedLength_) return writer_.fail();
    writer_.setBe32(blockStart_ + kDomainBlockHeadSize + at, value);
}

void DomainMessageBuilder::fixedBytes(std::size_t at, const void* bytes, std::size_t count) {
    if (at + count > fixedLength_) return writer_.fail();
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < count; ++i)
        writer_.setU8(blockStart_ + kDomainBlockHeadSize + at + i, p[i]);
}

std::uint16_t DomainMessageBuilder::addString(std::string_view text) {
    // The text stops at an embedded NUL; find gives npos when there is none, and min then keeps
    // the full size. With the terminator and padding, "abc" takes 4 bytes and "abcd" takes 8.
    const std::size_t length = std::min(text.size(), text.find('\0'));
    const bool wasOk = writer_.ok();
    // The offset is taken from the block start before writing, so it points at the item's first
    // byte.
    const std::size_t offset = writer_.size() - blockStart_;
    writer_.putBytes(text.data(), length);
    writer_.putU8(0);
    writer_.pad(4);
    return itemDone(wasOk, offset);
}

std::uint16_t DomainMessageBuilder::addBytes(const void* bytes, std::size_t count) {
    const bool wasOk = writer_.ok();
    const std::size_t offset = writer_.size() - blockStart_;
    writer_.putBytes(bytes, count);
    writer_.pad(4);
    return itemDone(wasOk, offset);
}

// An offset is returned only if the writer is still ok, a block is open and the offset fits in 16
// bits. itemFailed_ is set only when this item caused the first failure, and fail() makes sure
// finish() reports NOMEMORY.
std::uint16_t DomainMessageBuilder::itemDone(bool wasOk, std::size_t offset) {
    if (writer_.ok() && inBlock_ && offset <= 0xFFFF) return static_cast<std::uint16_t>(offset);
    if (wasOk) itemFailed_ = true;
    writer_.fail();
    return 0;
}

void DomainMessageBuilder::setFixedLength(std::uint16_t fixedLength) {
    // The new fixed length must lie inside what is already written. The field at byte 6 of the
    // block head is then updated to match.
    if (!inBlock_ || blockStart_ + kDomainBlockHeadSize + fixedLength > writer_.size())
        return writer_.fail();
    fixedLength_ = fixedLength;
    writer_.setBe16(blockStart_ + 6, fixedLength);
}

void DomainMessageBuilder::endBlock() {
    if (!inBlock_) return;
    inBlock_ = false;
    const std::size_t length = writer_.size() - blockStart_;
    // The block length counts the head, the fixed part and the items, and must fit the 16-bit
    // length field.
    if (length > 0xFFFF) return writer_.fail();
    writer_.setBe16(blockStart_, static_cast<std::uint16_t>(length));
}

SdkError DomainMessageBuilder::finish(std::size_t* length) {
    endBlock();
    *length = writer_.ok() ? writer_.size() : 0;
    return writer_.ok() ? SdkError::SUCCESS : SdkError::NOMEMORY;
}
