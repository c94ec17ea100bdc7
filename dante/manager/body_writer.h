#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/byte_io.h"
#include "dante/runtime/sdk_error.h"

// Builds a message body whose items are addressed by 16-bit offsets from its start. Items are
// appended in the order they are written: a list is reserved first, the items its slots point
// to follow it, and each slot is filled as its item is written. An item that does not fit
// fails with MSGSIZE and leaves the body as it was.
class BodyWriter {
  public:
    // Where an item's offset (or a plain value) goes: slot `index` of the list at `list`.
    struct Slot {
        std::uint16_t list;
        std::uint16_t index;
    };

    BodyWriter(std::uint8_t* buffer, std::size_t capacity) : out_(buffer, capacity) {}

    // The body's root list, at offset 0; must be the first item written.
    SdkError root(std::uint16_t count);
    // A list of `count` slots (all 0 until filled) whose offset goes into `slot`.
    SdkError list(Slot slot, std::uint16_t count, std::uint16_t* offset);
    // A slot that holds a value itself rather than an offset.
    void value(Slot slot, std::uint16_t value);
    // Zero-terminated 8-bit text, padded to an even size.
    SdkError string(Slot slot, std::string_view text);
    // UTF-16 text written as zero-terminated 32-bit code units starting at a multiple of 4.
    SdkError wideString(Slot slot, std::u16string_view text);
    // A big-endian 32-bit value at a multiple of 4.
    SdkError u32(Slot slot, std::uint32_t value);
    // Raw bytes, padded to an even size.
    SdkError bytes(Slot slot, const std::uint8_t* data, std::size_t size);

    std::size_t size() const { return out_.size(); }

  private:
    // Reserves `size` zero bytes after `align`-padding; false, with the body as it was, when
    // they do not fit or would start beyond what a 16-bit offset reaches.
    bool reserve(std::size_t align, std::size_t size, std::uint16_t* offset);

    ByteWriter out_;
};
