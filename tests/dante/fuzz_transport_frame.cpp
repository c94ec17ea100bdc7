// Fuzz entry for the envelope of a bootloader frame carried through ConMon: any body must be
// refused or give a payload that lies inside it, and a frame that says what it holds must
// encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dante/transport/transport_frame.h"

namespace {

int CheckBody(const std::vector<std::uint8_t>& body) {
    TransportFrameView view;
    if (!DecodeTransportFrame(body.data(), body.size(), &view)) return 0;
    const std::uint8_t* end = body.data() + body.size();
    if (view.payload < body.data() || view.payloadLength > body.size() - kTransportFrameOverhead ||
        view.payload + view.payloadLength > end - 4)
        __builtin_trap();
    const std::uint32_t declared = (std::uint32_t{body[4]} << 24) | (std::uint32_t{body[5]} << 16) |
                                   (std::uint32_t{body[6]} << 8) | body[7];
    if (declared == body.size() - kTransportFrameOverhead) {
        if (view.payloadLength != declared) __builtin_trap();
        std::vector<std::uint8_t> again(body.size());
        const std::size_t n = EncodeTransportFrame(view.frameId, view.payload, view.payloadLength,
                                                   again.data(), again.size());
        if (n != body.size() || std::memcmp(again.data(), body.data(), n) != 0) __builtin_trap();
    }
    return 1;
}

}  // namespace

int FuzzTransportFrame(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> body(data, data + size);
    int accepted = CheckBody(body);
    // A mutated body almost never keeps its CRC: try it once more with the CRC made to agree,
    // so that what lies behind the check is reached too.
    if (!accepted && size >= kTransportFrameOverhead) {
        const std::uint32_t crc = Crc32(body.data(), size - 4);
        for (int i = 0; i < 4; ++i)
            body[size - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        if (!CheckBody(body)) __builtin_trap();  // a matching CRC is all a frame needs
    }
    return accepted;
}
