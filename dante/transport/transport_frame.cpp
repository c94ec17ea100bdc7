/*
 * Builds and checks the envelope that carries each bootloader frame through ConMon, with a CRC-32
 * whose lookup table is computed at compile time.
 */
#include "dante/transport/transport_frame.h"

#include <array>
#include <cstring>

#include "common/byte_io.h"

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

}  // namespace

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) crc = kCrc32Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::size_t EncodeTransportFrame(std::uint32_t frameId, const std::uint8_t* payload,
                                 std::size_t length, std::uint8_t* out, std::size_t capacity) {
    // The capacity test comes first so that capacity - 12 cannot wrap around. For example, a
    // capacity of 1448 takes a payload of up to 1436 bytes, and 1437 bytes gives 0.
    if (capacity < kTransportFrameOverhead || length > capacity - kTransportFrameOverhead) return 0;
    ByteWriter frame(out, capacity);
    frame.putBe32(frameId);
    frame.putBe32(static_cast<std::uint32_t>(length));
    frame.putBytes(payload, length);
    // The CRC covers the 8 header bytes and the payload written so far.
    frame.putBe32(Crc32(out, frame.size()));
    return frame.ok() ? frame.size() : 0;
}

bool DecodeTransportFrame(const std::uint8_t* body, std::size_t length, TransportFrameView* view) {
    if (!body || length < kTransportFrameOverhead) return false;
    ByteReader frame(body, length);
    if (Crc32(body, length - 4) != frame.be32(length - 4)) return false;
    const std::size_t held = length - kTransportFrameOverhead;
    view->frameId = frame.readBe32();
    const std::size_t declared = frame.readBe32();
    // For example, a 20-byte body holds 8 payload bytes, so a declared length of 100 yields 8. A
    // smaller declared length leaves the extra bytes unread.
    view->payloadLength = declared < held ? declared : held;
    view->payload = frame.readSpan(view->payloadLength).data();
    return frame.ok();
}
