#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/byte_order.h"
#include "common/byte_reader.h"
#include "common/byte_writer.h"

// One bounds-checked reader and one bounded writer for every wire format, and the plain Put*
// helpers for writing a single value where the room is already known.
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
