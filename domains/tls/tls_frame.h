#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The 12-byte header of every message on the Domain Manager's TLS link, big-endian:
// sync word, message type, payload length; the payload follows.
inline constexpr std::size_t kTlsFrameHeaderSize = 12;
inline constexpr std::uint32_t kTlsSyncClient = 0xB91A3726u;  // in frames we send
inline constexpr std::uint32_t kTlsSyncServer = 0xB91A3725u;  // in frames the server sends

// The largest payload the link accepts. The messages it carries (domain lists, routed domain
// messages) have 16-bit lengths of their own, so 1 MiB leaves ample room while a hostile
// 32-bit length can never make the reader allocate more than this.
inline constexpr std::uint32_t kTlsLinkMaxPayload = 1u << 20;

// Message types on the link.
enum TlsLinkMessageType : std::uint32_t {
    kTlsMessageToken = 1,
    kTlsMessagePayload = 2,
    kTlsMessageDomainList = 3,
    kTlsMessageOpening = 5,
    kTlsMessageKeepalive = 6,
};

struct TlsFrameHeader {
    std::uint32_t sync = 0;
    std::uint32_t type = 0;
    std::uint32_t length = 0;
};

enum class TlsFrameCheck { Ok, BadSync, TooLarge };

// Reads a header from `size` bytes; false when fewer than 12 bytes are given.
bool DecodeTlsFrameHeader(const std::uint8_t* data, std::size_t size, TlsFrameHeader* out);
// Whether a header may be followed by reading its payload.
TlsFrameCheck CheckTlsFrameHeader(const TlsFrameHeader& header, std::uint32_t expectedSync);
// One buffer holding header and payload, as written to the stream.
std::vector<std::uint8_t> EncodeTlsFrame(std::uint32_t sync, std::uint32_t type,
                                         const void* payload, std::size_t length);
