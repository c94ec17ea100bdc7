#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Fixed-layout access to bytes from the network. Every read checks its offset against the
// size first; a read beyond the end yields zero and marks the reader failed, so a decoder can
// read a whole record and test `ok()` once instead of guarding each field.
class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }
    bool ok() const { return ok_; }
    bool has(std::size_t offset, std::size_t count) const {
        return offset <= size_ && count <= size_ - offset;
    }

    std::uint8_t u8(std::size_t offset) {
        if (!check(offset, 1)) return 0;
        return data_[offset];
    }
    std::uint16_t le16(std::size_t offset) {
        if (!check(offset, 2)) return 0;
        return static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
    }
    std::uint32_t le32(std::size_t offset) {
        if (!check(offset, 4)) return 0;
        return static_cast<std::uint32_t>(le16(offset)) |
               (static_cast<std::uint32_t>(le16(offset + 2)) << 16);
    }
    std::uint16_t be16(std::size_t offset) {
        if (!check(offset, 2)) return 0;
        return static_cast<std::uint16_t>((data_[offset] << 8) | data_[offset + 1]);
    }
    std::uint32_t be32(std::size_t offset) {
        if (!check(offset, 4)) return 0;
        return (static_cast<std::uint32_t>(be16(offset)) << 16) | be16(offset + 2);
    }
    void bytes(std::size_t offset, void* out, std::size_t count) {
        if (!check(offset, count)) {
            std::memset(out, 0, count);
            return;
        }
        std::memcpy(out, data_ + offset, count);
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

    // A text field that need not be terminated (the service fills it): up to `field` - 1
    // characters, always terminated in `out` (at least `field` bytes).
    void text(std::size_t offset, std::size_t field, char* out) {
        out[0] = 0;
        if (!check(offset, field)) return;
        std::size_t length = strnlen(reinterpret_cast<const char*>(data_ + offset), field - 1);
        std::memcpy(out, data_ + offset, length);
        out[length] = 0;
    }

  private:
    bool check(std::size_t offset, std::size_t count) {
        if (has(offset, count)) return true;
        ok_ = false;
        return false;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    bool ok_ = true;
};

inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
    PutLe16(p, static_cast<std::uint16_t>(v));
    PutLe16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void PutBe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void PutBe32(std::uint8_t* p, std::uint32_t v) {
    PutBe16(p, static_cast<std::uint16_t>(v >> 16));
    PutBe16(p + 2, static_cast<std::uint16_t>(v));
}
// Copies `text` into a zero-filled field of `field` bytes, cut so that the terminator fits.
inline void PutName(std::uint8_t* p, std::size_t field, const char* text) {
    std::memset(p, 0, field);
    if (text == nullptr) return;
    std::size_t length = strnlen(text, field - 1);
    std::memcpy(p, text, length);
}
