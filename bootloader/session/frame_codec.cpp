/*
 * Implements the framing declared in the header. FrameCrc folds bytes into a CRC-16 four bits at a
 * time. EncodeFrame wraps and byte-stuffs an outgoing frame and refuses any frame that would
 * overrun its buffer. FrameDecoder::feedReceived undoes the stuffing byte by byte and marks a
 * frame complete only when its last two bytes are the CRC of the bytes before them.
 */
#include "bootloader/session/frame_codec.h"

#include "common/byte_io.h"

namespace {

// Entry i is the carry-less product of i and the polynomial 0x1021.
constexpr std::uint16_t kCrcNibbleTable[16] = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
    0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF,
};

// These are the three marker values. Any of them inside a frame goes out behind the escape byte,
// so the receiver never mistakes data for a marker.
constexpr bool NeedsEscape(std::uint8_t byte) {
    return byte == kFrameStart || byte == kFrameEnd || byte == kFrameEscape;
}

}  // namespace

std::uint16_t FrameCrc(const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        // Each byte is folded in high nibble first, then low nibble. The top four bits of crc,
        // combined with the nibble, pick the table entry that replaces the bits shifted out.
        crc = static_cast<std::uint16_t>((crc << 4) ^ kCrcNibbleTable[(crc >> 12) ^ (byte >> 4)]);
        crc = static_cast<std::uint16_t>((crc << 4) ^ kCrcNibbleTable[(crc >> 12) ^ (byte & 0x0F)]);
    }
    return crc;
}

std::size_t EncodeFrame(const std::uint8_t* unescaped, std::size_t count, std::uint8_t* out,
                        std::size_t capacity) {
    std::size_t n = 0;
    // The start and end markers need two bytes. With count 0 the result is just those two bytes
    // and a length of 2.
    if (capacity < 2) return 0;
    out[n++] = kFrameStart;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = unescaped[i];
        const std::size_t needed = NeedsEscape(byte) ? 2 : 1;
        // Keep one byte for the end marker.
        if (capacity - n < needed + 1) return 0;
        if (needed == 2) out[n++] = kFrameEscape;
        out[n++] = byte;
    }
    out[n++] = kFrameEnd;
    return n;
}

void FrameDecoder::feedReceived(const std::uint8_t* bytes, std::size_t count) {
    // The loop stops at the first completed frame, so the rest of the delivery cannot overwrite
    // rxFrame before the session reads it.
    for (std::size_t i = 0; i < count && !frameComplete; ++i) {
        // An answer too long for the buffer cannot be taken: drop it and resynchronise.
        if (rxLength >= kMaxDecodedBytes) rxLength = 0;
        const std::uint8_t byte = bytes[i];
        if (escapePending) {
            // The byte after an escape is stored as data even when it has a marker's value.
            rxFrame[rxLength++] = byte;
            escapePending = 0;
            continue;
        }
        switch (byte) {
            case kFrameStart:
                rxLength = 0;
                break;
            case kFrameEnd:
                // A frame needs more than its two CRC bytes. A shorter one is not completed, and
                // its bytes stay in rxFrame for what follows.
                if (rxLength > 2) {
                    const std::uint16_t received =
                        ByteReader(rxFrame, rxLength).le16(rxLength - 2u);
                    if (FrameCrc(rxFrame, rxLength - 2u) == received) frameComplete = 1;
                }
                break;
            case kFrameEscape:
                escapePending = 1;
                break;
            default:
                rxFrame[rxLength++] = byte;
                break;
        }
    }
}
