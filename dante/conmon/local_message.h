#pragma once

#include <cstddef>
#include <cstdint>

// The messages exchanged with the local ConMon service, one per UDP datagram. Every header
// field and every field outside an embedded ConMonMessage is little-endian.

constexpr std::size_t kLocalHeaderSize = 10;
// The client's request and receive buffers; no datagram of the protocol is larger.
constexpr std::size_t kLocalBufferSize = 6940;
constexpr std::size_t kLocalNameField = 32;
constexpr std::size_t kLocalDnsNameField = 256;

constexpr std::uint16_t kLocalVersionMin = 0x1000;
constexpr std::uint16_t kLocalVersionMax = 0x1FFF;
// The version this program speaks; older services are met in theirs.
constexpr std::uint16_t kLocalVersionCurrent = 0x1503;

enum LocalOpcode : std::uint16_t {
    kOpNull = 0x0000,
    kOpConnect = 0x0100,
    kOpDisconnect = 0x0101,
    kOpSetDanteDeviceName = 0x0200,
    kOpSetRemoteControlAllowed = 0x0210,
    kOpRegister = 0x0300,
    kOpDeregister = 0x0301,
    kOpSubscribe = 0x0310,
    kOpUnsubscribe = 0x0311,
    kOpEnableTxMetering = 0x0320,
    kOpDisableTxMetering = 0x0321,
    kOpClearRemote = 0x0330,
    kOpSendMessage = 0x0400,
    kOpSendMessageIndexed = 0x0401,
    kOpNetworksChanged = 0x0500,
    kOpDanteDeviceNameChanged = 0x0501,
    kOpDnsDomainNameChanged = 0x0502,
    kOpChannelMessage = 0x0510,
    kOpNamedChannelMessage = 0x0511,
    kOpLegacyMeteringAddresses = 0x0520,
    kOpSubscriptionsChanged = 0x0521,
};

// Kind of a message, or status of a response, in the low 12 bits of the kind field.
enum LocalStatus : std::uint16_t {
    kLocalRequest = 0,
    kLocalResponse = 1,
    kLocalEvent = 2,
    kLocalInvalidVersion = 3,
    kLocalInvalidSize = 4,
    kLocalInvalidOpcode = 5,
    kLocalInvalidStatus = 6,
    kLocalInvalidData = 7,
    kLocalInternalError = 8,
    kLocalNotSupported = 9,
    kLocalTimeout = 10,
    kLocalInvalidState = 11,
    kLocalNoBuffers = 12,
    kLocalNotFound = 13,
};

constexpr std::uint16_t kLocalKindMask = 0x0FFF;
// On a request: the sender wants no response.
constexpr std::uint16_t kLocalNoResponseFlags = 0xF000;

struct LocalHeader {
    std::uint16_t version = 0;
    std::uint16_t length = 0;
    std::uint16_t sequence = 0;
    std::uint16_t opcode = 0;
    std::uint16_t kind = 0;   // low 12 bits
    std::uint16_t flags = 0;  // top 4 bits, in place
};

// False when fewer than 10 bytes are given.
bool DecodeLocalHeader(const std::uint8_t* data, std::size_t size, LocalHeader& out);
void EncodeLocalHeader(std::uint8_t* out, const LocalHeader& header);
// Writes a header with the given fields; `kindAndFlags` goes into the field unchanged.
void PutLocalHeader(std::uint8_t* out, std::uint16_t version, std::uint16_t length,
                    std::uint16_t sequence, std::uint16_t opcode, std::uint16_t kindAndFlags);

// Names as the SDK prints them; "" for an opcode without a name.
const char* LocalOpcodeName(std::uint16_t opcode);
// "Request", "Response", ..., "Not Found"; "???" for values without a name.
const char* LocalStatusName(std::uint16_t status);
