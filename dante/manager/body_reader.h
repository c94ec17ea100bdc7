#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_io.h"
#include "dante/runtime/sdk_error.h"

// Reads a message body item by item. Every offset is checked before anything is read: it must
// be even (a multiple of 4 for 32-bit items) and the whole item must lie inside the body,
// strings included up to their terminator; INVALIDPARAMETER otherwise. A list with fewer slots
// than the message needs is INVALIDDATA.
class BodyReader {
  public:
    struct List {
        std::uint16_t offset = 0;
        std::uint16_t count = 0;
    };

    BodyReader(const std::uint8_t* body, std::size_t size) : body_(body), size_(size) {}

    SdkError list(std::uint16_t offset, List* out) const;
    // Slot `index` of a list; INVALIDDATA when the list is shorter.
    SdkError slot(const List& list, std::uint16_t index, std::uint16_t* out) const;
    // The list a slot points to.
    SdkError listAt(const List& list, std::uint16_t index, List* out) const;
    // Zero-terminated text; at most capacity - 1 characters are kept, the rest is cut.
    SdkError string(std::uint16_t offset, char* out, std::size_t capacity) const;
    // Zero-terminated 32-bit units turned into UTF-16 (unpaired or out-of-range units become
    // U+FFFD); at most `maxUnits` units are read and capacity - 1 UTF-16 units kept.
    SdkError wideString(std::uint16_t offset, std::size_t maxUnits, char16_t* out,
                        std::size_t capacity) const;
    SdkError u32(std::uint16_t offset, std::uint32_t* out) const;
    SdkError bytes(std::uint16_t offset, std::uint8_t* out, std::size_t size) const;

    std::size_t size() const { return size_; }

  private:
    // Every item is read through the one bounds-checked reader.
    ByteReader in() const { return ByteReader(body_, size_); }

    const std::uint8_t* body_;
    std::size_t size_;
};
