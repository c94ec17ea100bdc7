/*
 * Converts between the link's 12-byte big-endian frame header and its fields. DecodeTlsFrameHeader
 * reads a header, CheckTlsFrameHeader decides whether its payload may be read, and EncodeTlsFrame
 * builds a whole frame.
 */
#include "domains/tls/tls_frame.h"

#include <algorithm>

#include "common/byte_io.h"

bool DecodeTlsFrameHeader(const std::uint8_t* data, std::size_t size, TlsFrameHeader* out) {
    ByteReader in(data, size);
    out->sync = in.be32(0);
    out->type = in.be32(4);
    out->length = in.be32(8);
    return in.ok();
}

TlsFrameCheck CheckTlsFrameHeader(const TlsFrameHeader& header, std::uint32_t expectedSync) {
    if (header.sync != expectedSync) return TlsFrameCheck::BadSync;
    // The length is checked before anything is sized from it, so a header claiming 0xFFFFFFFF
    // bytes is refused as TooLarge.
    if (header.length > kTlsLinkMaxPayload) return TlsFrameCheck::TooLarge;
    return TlsFrameCheck::Ok;
}

std::vector<std::uint8_t> EncodeTlsFrame(std::uint32_t sync, std::uint32_t type,
                                         const void* payload, std::size_t length) {
    std::vector<std::uint8_t> frame(kTlsFrameHeaderSize + length);
    PutBe32(frame.data(), sync);
    PutBe32(frame.data() + 4, type);
    PutBe32(frame.data() + 8, static_cast<std::uint32_t>(length));
    if (length > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(payload);
        std::copy(bytes, bytes + length, frame.begin() + kTlsFrameHeaderSize);
    }
    return frame;
}
