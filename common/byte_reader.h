#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "common/byte_order.h"

// Bounds-checked access to bytes from outside. Every read checks its range against the size
// first; a read beyond the end yields zero (or an empty span or text), reads nothing and marks
// the reader failed. The failure is sticky, so a decoder can read a whole record and test `ok()`
// once instead of guarding each field.
//
// Fields can be read at fixed offsets (u8, le16, ... take an offset and leave the cursor alone)
// or in sequence through the cursor (readU8, readLe16, ... advance it past what they read).
class ByteReader {
  public:
    // Where the cursor stood and whether the reader had failed, to return to with rollback().
    struct Mark {
        std::size_t pos = 0;
        bool ok = true;
    };

    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit ByteReader(std::span<const std::uint8_t> bytes)
        : data_(bytes.data()), size_(bytes.size()) {}

    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }
    bool ok() const { return ok_; }
    // Marks the reader failed: for a decoder that finds a field it cannot accept.
    void fail() { ok_ = false; }
    bool has(std::size_t offset, std::size_t count) const {
        return offset <= size_ && count <= size_ - offset;
    }

    // ---- Reads at a fixed offset -------------------------------------------------------------

    std::uint8_t u8(std::size_t offset) {
        if (!check(offset, 1)) return 0;
        return data_[offset];
    }
    std::uint16_t le16(std::size_t offset) { return u16(offset, ByteOrder::Little); }
    std::uint32_t le32(std::size_t offset) { return u32(offset, ByteOrder::Little); }
    std::uint16_t be16(std::size_t offset) { return u16(offset, ByteOrder::Big); }
    std::uint32_t be32(std::size_t offset) { return u32(offset, ByteOrder::Big); }
    std::uint16_t u16(std::size_t offset, ByteOrder order) {
        if (!check(offset, 2)) return 0;
        return static_cast<std::uint16_t>(assemble(offset, 2, order));
    }
    std::uint32_t u32(std::size_t offset, ByteOrder order) {
        if (!check(offset, 4)) return 0;
        return static_cast<std::uint32_t>(assemble(offset, 4, order));
    }
    std::uint64_t u64(std::size_t offset, ByteOrder order) {
        if (!check(offset, 8)) return 0;
        return assemble(offset, 8, order);
    }
    std::uint64_t be64(std::size_t offset) { return u64(offset, ByteOrder::Big); }
    std::uint64_t le64(std::size_t offset) { return u64(offset, ByteOrder::Little); }
    // Copies `count` bytes into `out`; zero-fills `out` when they are not all there.
    void bytes(std::size_t offset, void* out, std::size_t count) {
        if (!check(offset, count)) {
            if (count) std::memset(out, 0, count);
            return;
        }
        if (count) std::memcpy(out, data_ + offset, count);
    }
    // The `count` bytes at `offset` without copying; empty when they are not all there.
    std::span<const std::uint8_t> span(std::size_t offset, std::size_t count) {
        if (!check(offset, count)) return {};
        return {data_ + offset, count};
    }
    // A reader of its own over `count` bytes at `offset` (offsets in it start at 0); an empty,
    // failed reader when the bytes are not all there.
    ByteReader sub(std::size_t offset, std::size_t count) {
        if (!check(offset, count)) {
            ByteReader empty(nullptr, 0);
            empty.fail();
            return empty;
        }
        return ByteReader(data_ + offset, count);
    }
    // A zero-terminated text starting at `offset` whose terminator lies inside the bytes; the
    // view does not include the terminator. Empty, and failed, without a terminator.
    std::string_view cstring(std::size_t offset) {
        std::size_t length = 0;
        if (!terminated(offset, &length)) return {};
        return {reinterpret_cast<const char*>(data_ + offset), length};
    }
    // A zero-terminated text in a field of `field` bytes, copied into `out` (at least `field`
    // bytes). False, with an empty `out`, when the field is cut short or holds no terminator.
    bool name(std::size_t offset, std::size_t field, char* out) {
        out[0] = 0;
        if (!check(offset, field)) return false;
        const void* end = std::memchr(data_ + offset, 0, field);
        if (end == nullptr) return false;
        std::size_t length = static_cast<const std::uint8_t*>(end) - (data_ + offset);
        std::memcpy(out, data_ + offset, length + 1);
        return true;
    }
    // A text field that need not be terminated (the sender fills it): up to `field` - 1
    // characters, always terminated in `out` (at least `field` bytes).
    void text(std::size_t offset, std::size_t field, char* out) {
        out[0] = 0;
        if (!check(offset, field)) return;
        std::size_t length = strnlen(reinterpret_cast<const char*>(data_ + offset), field - 1);
        std::memcpy(out, data_ + offset, length);
        out[length] = 0;
    }

    // ---- Reads through the cursor ------------------------------------------------------------
    // A read that fails leaves the cursor where it was.

    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ == size_; }
    // Moves the cursor to `pos`; fails (cursor unmoved) beyond the end.
    void seek(std::size_t pos) {
        if (check(pos, 0)) pos_ = pos;
    }
    void skip(std::size_t count) {
        if (check(pos_, count)) pos_ += count;
    }
    Mark mark() const { return Mark{pos_, ok_}; }
    // Returns to a mark: the cursor and the failure flag are as they were then, so a decoder
    // can try one reading of an optional part and fall back to another.
    void rollback(Mark mark) {
        pos_ = mark.pos <= size_ ? mark.pos : size_;
        ok_ = mark.ok;
    }

    std::uint8_t readU8() { return advance(1) ? data_[pos_ - 1] : 0; }
    std::uint16_t readLe16() { return readU16(ByteOrder::Little); }
    std::uint32_t readLe32() { return readU32(ByteOrder::Little); }
    std::uint16_t readBe16() { return readU16(ByteOrder::Big); }
    std::uint32_t readBe32() { return readU32(ByteOrder::Big); }
    std::uint16_t readU16(ByteOrder order) {
        return advance(2) ? static_cast<std::uint16_t>(assemble(pos_ - 2, 2, order)) : 0;
    }
    std::uint32_t readU32(ByteOrder order) {
        return advance(4) ? static_cast<std::uint32_t>(assemble(pos_ - 4, 4, order)) : 0;
    }
    std::uint64_t readU64(ByteOrder order) { return advance(8) ? assemble(pos_ - 8, 8, order) : 0; }
    std::uint64_t readBe64() { return readU64(ByteOrder::Big); }
    std::uint64_t readLe64() { return readU64(ByteOrder::Little); }
    void readBytes(void* out, std::size_t count) {
        bytes(pos_, out, count);
        if (has(pos_, count)) pos_ += count;
    }
    std::span<const std::uint8_t> readSpan(std::size_t count) {
        if (!advance(count)) return {};
        return {data_ + pos_ - count, count};
    }
    // A zero-terminated text at the cursor; the cursor moves past its terminator.
    std::string_view readCString() {
        std::size_t length = 0;
        if (!terminated(pos_, &length)) return {};
        const std::string_view text(reinterpret_cast<const char*>(data_ + pos_), length);
        pos_ += length + 1;
        return text;
    }
    // A text of `length` bytes with no terminator (a length-prefixed string, say).
    std::string_view readString(std::size_t length) {
        std::span<const std::uint8_t> bytes = readSpan(length);
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }
    // Fixed fields at the cursor, as name() and text() read them; the cursor moves past the
    // whole field.
    bool readName(std::size_t field, char* out) {
        const bool named = name(pos_, field, out);
        skip(field);
        return named;
    }
    void readText(std::size_t field, char* out) {
        text(pos_, field, out);
        skip(field);
    }

  private:
    bool check(std::size_t offset, std::size_t count) {
        if (has(offset, count)) return true;
        ok_ = false;
        return false;
    }
    // Whether a terminator lies between `offset` and the end; `length` is the text before it.
    bool terminated(std::size_t offset, std::size_t* length) {
        if (!check(offset, 1)) return false;
        const void* end = std::memchr(data_ + offset, 0, size_ - offset);
        if (end == nullptr) {
            ok_ = false;
            return false;
        }
        *length =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - (data_ + offset));
        return true;
    }
    bool advance(std::size_t count) {
        if (!check(pos_, count)) return false;
        pos_ += count;
        return true;
    }
    std::uint64_t assemble(std::size_t offset, std::size_t count, ByteOrder order) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = order == ByteOrder::Big ? offset + i : offset + count - 1 - i;
            value = (value << 8) | data_[at];
        }
        return value;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};
