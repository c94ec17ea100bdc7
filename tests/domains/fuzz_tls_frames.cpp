// Fuzz entry for the link's frame reader: reads a byte stream as the link does (head, check,
// payload of the declared length) and holds it to its limits: nothing is taken beyond the
// bytes, no payload beyond the maximum, and our own sync word is never accepted.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "domains/tls/tls_frame.h"

int FuzzTlsFrames(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    int frames = 0;
    while (at < size) {
        TlsFrameHeader h;
        if (!DecodeTlsFrameHeader(data + at, size - at, &h)) break;
        if (CheckTlsFrameHeader(h, kTlsSyncServer) != TlsFrameCheck::Ok) break;
        if (h.sync == kTlsSyncClient || h.length > kTlsLinkMaxPayload) __builtin_trap();
        at += kTlsFrameHeaderSize;
        if (h.length > size - at) break;  // the rest of the payload has not arrived
        const std::vector<std::uint8_t> payload(data + at, data + at + h.length);
        const std::vector<std::uint8_t> again =
            EncodeTlsFrame(h.sync, h.type, payload.data(), payload.size());
        if (again.size() != kTlsFrameHeaderSize + h.length) __builtin_trap();
        at += h.length;
        ++frames;
    }
    return frames;
}
