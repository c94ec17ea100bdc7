#include "package/hex_manager.h"

#include <cstring>

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

}  // namespace

int CHexManager::Reset() {
    Clear();
    return 1;
}

int CHexManager::ConsumeLine(const char16_t* line) {
    std::uint8_t bytes[kMaxRecordBytes];
    std::size_t count = 0;
    // The first character is the record mark; it is not tested.
    const char16_t* p = (line[0] != 0) ? line + 1 : line;
    // A line loaded from a file may still carry its line feed; it ends the record.
    auto atEnd = [](char16_t c) { return c == 0 || c == u'\r' || c == u'\n'; };
    while (!atEnd(p[0]) && !atEnd(p[1])) {
        const int hi = HexValue(p[0]);
        const int lo = HexValue(p[1]);
        if (hi < 0 || lo < 0 || count == kMaxRecordBytes) {
            Clear();
            return 0;
        }
        bytes[count++] = static_cast<std::uint8_t>(hi * 16 + lo);
        p += 2;
    }
    // A single digit left over at the end is ignored; a line with no byte is no record.
    if (count == 0) return 1;

    auto* record = reinterpret_cast<HexRecord*>(Allocate(sizeof(HexRecord) + count));
    auto* data = reinterpret_cast<std::uint8_t*>(record + 1);
    std::memcpy(data, bytes, count);
    *record = HexRecord{data, static_cast<std::uint16_t>(count), nullptr};
    if (tail_) {
        tail_->next = record;
    } else {
        head_ = record;
    }
    tail_ = record;
    ++RecordCount;
    return 1;
}

std::uint8_t* CHexManager::Allocate(std::size_t bytes) {
    bytes = (bytes + alignof(HexRecord) - 1) & ~(alignof(HexRecord) - 1);
    if (blocks_.empty() || blockUsed_ + bytes > blockSize_) {
        blockSize_ = bytes > kBlockBytes ? bytes : kBlockBytes;
        // new[] of bytes is aligned for any fundamental type, so records may start anywhere
        // on an alignof(HexRecord) boundary inside it.
        blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(blockSize_));
        blockUsed_ = 0;
    }
    std::uint8_t* p = blocks_.back().get() + blockUsed_;
    blockUsed_ += bytes;
    return p;
}

int CHexManager::ResetReadout() {
    cursor_ = head_;
    RecordsHandedOut = 0;
    return 1;
}

std::uint16_t CHexManager::NextRecord(std::uint8_t* destination, std::size_t space) {
    if (!cursor_ || space == 0) return 0;
    const std::size_t n = cursor_->length < space ? cursor_->length : space;
    std::memcpy(destination, cursor_->data, n);
    cursor_ = cursor_->next;
    ++RecordsHandedOut;
    return static_cast<std::uint16_t>(n);
}

void CHexManager::Clear() {
    blocks_.clear();
    blockUsed_ = blockSize_ = 0;
    head_ = tail_ = cursor_ = nullptr;
    RecordCount = 0;
    RecordsHandedOut = 0;
}
