#include "dante/transport/transport_frame.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrc32Table = MakeCrc32Table();

void PutBig32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t GetBig32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

}  // namespace

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) crc = kCrc32Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::size_t EncodeTransportFrame(std::uint32_t frameId, const std::uint8_t* payload,
                                 std::size_t length, std::uint8_t* out, std::size_t capacity) {
    if (capacity < kTransportFrameOverhead || length > capacity - kTransportFrameOverhead) return 0;
    PutBig32(out, frameId);
    PutBig32(out + 4, static_cast<std::uint32_t>(length));
    if (length) std::memcpy(out + 8, payload, length);
    PutBig32(out + 8 + length, Crc32(out, 8 + length));
    return length + kTransportFrameOverhead;
}

bool DecodeTransportFrame(const std::uint8_t* body, std::size_t length, TransportFrameView* view) {
    if (!body || length < kTransportFrameOverhead) return false;
    if (Crc32(body, length - 4) != GetBig32(body + length - 4)) return false;
    const std::size_t held = length - kTransportFrameOverhead;
    const std::size_t declared = GetBig32(body + 4);
    view->frameId = GetBig32(body);
    view->payload = body + 8;
    view->payloadLength = declared < held ? declared : held;
    return true;
}
