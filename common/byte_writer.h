#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "common/byte_order.h"

// Writes a record into a buffer of fixed capacity, in sequence. A write that does not fit
// writes nothing and marks the writer failed; the failure is sticky, so an encoder can write a
// whole record and test `ok()` once. Bytes already written can be filled in afterwards (a
// length or a checksum) with the set* calls, which fail outside what was written.
class ByteWriter {
  public:
    // How much had been written and whether the writer had failed, to return to with rollback().
    struct Mark {
        std::size_t size = 0;
        bool ok = true;
    };

    ByteWriter(std::uint8_t* buffer, std::size_t capacity) : buf_(buffer), capacity_(capacity) {}
    explicit ByteWriter(std::span<std::uint8_t> buffer)
        : buf_(buffer.data()), capacity_(buffer.size()) {}

    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    // Bytes written so far (also the offset of the next write).
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t remaining() const { return capacity_ - size_; }
    std::uint8_t* data() const { return buf_; }
    std::span<const std::uint8_t> written() const { return {buf_, size_}; }

    Mark mark() const { return Mark{size_, ok_}; }
    // Drops what was written since the mark and restores the failure flag of that moment.
    void rollback(Mark mark) {
        if (mark.size <= size_) size_ = mark.size;
        ok_ = mark.ok;
    }

    void putU8(std::uint8_t v) {
        if (std::uint8_t* p = reserve(1)) p[0] = v;
    }
    void putLe16(std::uint16_t v) { putU16(v, ByteOrder::Little); }
    void putLe32(std::uint32_t v) { putU32(v, ByteOrder::Little); }
    void putBe16(std::uint16_t v) { putU16(v, ByteOrder::Big); }
    void putBe32(std::uint32_t v) { putU32(v, ByteOrder::Big); }
    void putU16(std::uint16_t v, ByteOrder order) {
        if (std::uint8_t* p = reserve(2)) scatter(p, v, 2, order);
    }
    void putU32(std::uint32_t v, ByteOrder order) {
        if (std::uint8_t* p = reserve(4)) scatter(p, v, 4, order);
    }
    void putU64(std::uint64_t v, ByteOrder order) {
        if (std::uint8_t* p = reserve(8)) scatter(p, v, 8, order);
    }
    void putBe64(std::uint64_t v) { putU64(v, ByteOrder::Big); }
    void putLe64(std::uint64_t v) { putU64(v, ByteOrder::Little); }
    void putBytes(const void* data, std::size_t count) {
        std::uint8_t* p = reserve(count);
        if (p && count) std::memcpy(p, data, count);
    }
    void putBytes(std::span<const std::uint8_t> bytes) { putBytes(bytes.data(), bytes.size()); }
    void putZeros(std::size_t count) {
        std::uint8_t* p = reserve(count);
        if (p && count) std::memset(p, 0, count);
    }
    // Zero bytes up to the next multiple of `align`.
    void pad(std::size_t align) {
        if (align > 1 && size_ % align != 0) putZeros(align - size_ % align);
    }
    // The text (up to an embedded zero) and its terminator.
    void putCString(std::string_view text) {
        const std::size_t length = std::min(text.size(), text.find('\0'));
        std::uint8_t* p = reserve(length + 1);
        if (!p) return;
        if (length) std::memcpy(p, text.data(), length);
        p[length] = 0;
    }
    // The text without terminator (for a length-prefixed string).
    void putString(std::string_view text) { putBytes(text.data(), text.size()); }
    // A zero-filled field of `field` bytes holding the text, cut so that the terminator fits.
    void putName(std::size_t field, std::string_view text) {
        std::uint8_t* p = reserve(field);
        if (!p || field == 0) return;
        std::memset(p, 0, field);
        const std::size_t length = std::min({text.size(), text.find('\0'), field - 1});
        if (length) std::memcpy(p, text.data(), length);
    }
    // Room for `count` bytes that the caller fills itself; null (and failed) when they do not fit.
    std::uint8_t* reserve(std::size_t count) {
        if (!ok_ || count > capacity_ - size_) {
            ok_ = false;
            return nullptr;
        }
        std::uint8_t* p = buf_ + size_;
        size_ += count;
        return p;
    }

    // Fills in bytes already written.
    void setU8(std::size_t offset, std::uint8_t v) {
        if (std::uint8_t* p = filled(offset, 1)) p[0] = v;
    }
    void setU16(std::size_t offset, std::uint16_t v, ByteOrder order) {
        if (std::uint8_t* p = filled(offset, 2)) scatter(p, v, 2, order);
    }
    void setU32(std::size_t offset, std::uint32_t v, ByteOrder order) {
        if (std::uint8_t* p = filled(offset, 4)) scatter(p, v, 4, order);
    }
    void setLe16(std::size_t offset, std::uint16_t v) { setU16(offset, v, ByteOrder::Little); }
    void setLe32(std::size_t offset, std::uint32_t v) { setU32(offset, v, ByteOrder::Little); }
    void setBe16(std::size_t offset, std::uint16_t v) { setU16(offset, v, ByteOrder::Big); }
    void setBe32(std::size_t offset, std::uint32_t v) { setU32(offset, v, ByteOrder::Big); }

  private:
    std::uint8_t* filled(std::size_t offset, std::size_t count) {
        if (offset > size_ || count > size_ - offset) {
            ok_ = false;
            return nullptr;
        }
        return buf_ + offset;
    }
    static void scatter(std::uint8_t* p, std::uint64_t v, std::size_t count, ByteOrder order) {
        std::uint8_t bytes[8];
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = order == ByteOrder::Big ? count - 1 - i : i;
            bytes[at] = static_cast<std::uint8_t>(v >> (8 * i));
        }
        std::memcpy(p, bytes, count);
    }

    std::uint8_t* buf_;
    std::size_t capacity_;
    std::size_t size_ = 0;
    bool ok_ = true;
};
