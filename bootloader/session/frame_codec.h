#pragma once

#include <cstddef>
#include <cstdint>

// Framing of bootloader commands and answers:
//   0x01 (start), the unescaped frame with every 0x01, 0x04 and 0x10 preceded by 0x10,
//   0x04 (end).
// The unescaped frame is the command byte, a 4-byte big-endian sequence number when the
// command byte has bit 0x80 set, the payload, and the CRC-16 of all that, low byte first.

inline constexpr std::uint8_t kFrameStart = 0x01;
inline constexpr std::uint8_t kFrameEnd = 0x04;
inline constexpr std::uint8_t kFrameEscape = 0x10;

// Every frame buffer of the protocol, in both directions.
inline constexpr std::size_t kFrameBufferBytes = 2048;

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR; check 0x31C3),
// a nibble at a time from a 16-entry table.
std::uint16_t FrameCrc(const std::uint8_t* bytes, std::size_t count);

// Encodes `count` unescaped bytes as a whole frame (start, stuffed bytes, end) into `out`.
// Returns the encoded length, or 0 when it would not fit `capacity` (then nothing past
// `capacity` has been written).
std::size_t EncodeFrame(const std::uint8_t* unescaped, std::size_t count, std::uint8_t* out,
                        std::size_t capacity);

// Incremental decoder of incoming frame bytes. An unescaped start byte begins a new frame and
// drops what came before; an end byte completes the frame only when its last two bytes are
// the CRC of the bytes before them, otherwise it is dropped and decoding goes on. A frame that
// grows to kMaxDecodedBytes is dropped. Bytes after the completing end byte of one delivery
// are discarded. The decoded frame stays in rxFrame until the next start byte.
struct FrameDecoder {
    static constexpr std::uint16_t kMaxDecodedBytes = 2046;

    std::uint8_t rxFrame[kFrameBufferBytes] = {};
    std::uint16_t rxLength = 0;
    std::uint8_t frameComplete = 0;
    std::uint8_t escapePending = 0;

    void feedReceived(const std::uint8_t* bytes, std::size_t count);
};
