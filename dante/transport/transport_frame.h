#pragma once

#include <cstddef>
#include <cstdint>

// The envelope of every bootloader frame on its way through ConMon, in both directions:
// frame id (4), payload length N (4), N payload bytes, CRC-32 of everything before it (4);
// all integers big-endian. It forms the whole body of the ConMon message.
constexpr std::size_t kTransportFrameOverhead = 12;
// The ConMon body limit, and so the frame buffer and the largest payload.
constexpr std::size_t kTransportFrameMaxBody = 1448;
constexpr std::size_t kTransportFrameMaxPayload = kTransportFrameMaxBody - kTransportFrameOverhead;

// CRC-32 of IEEE 802.3: reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final
// complement, a table lookup per byte.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count);

// Writes the frame for `payload` into `out` and returns its length (N + 12), or 0 when the
// frame would not fit `capacity` (nothing is written then).
std::size_t EncodeTransportFrame(std::uint32_t frameId, const std::uint8_t* payload,
                                 std::size_t length, std::uint8_t* out, std::size_t capacity);

struct TransportFrameView {
    std::uint32_t frameId = 0;
    const std::uint8_t* payload = nullptr;
    // The declared payload length, bounded by the bytes the body really holds: a sender that
    // declares more than it sent never makes a reader step past the body.
    std::size_t payloadLength = 0;
};

// Checks a received body: at least 12 bytes and a CRC-32 that matches its last four bytes.
// On success fills `view` (pointing into `body`) and returns true.
bool DecodeTransportFrame(const std::uint8_t* body, std::size_t length, TransportFrameView* view);
