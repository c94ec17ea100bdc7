#pragma once

#include <cstddef>
#include <cstdint>

#include "dante/runtime/sdk_error.h"

// The manager service's datagrams: a 20-byte big-endian header followed by a body of at most
// 1452 bytes, 1472 bytes in all.

constexpr std::uint16_t kManagerProtocol = 0x1001;
constexpr std::size_t kManagerHeaderSize = 20;
constexpr std::size_t kManagerBodyMax = 1452;
constexpr std::size_t kManagerMessageMax = kManagerHeaderSize + kManagerBodyMax;
constexpr std::uint16_t kDefaultManagerPort = 8850;

enum ManagerOpcode : std::uint16_t {
    kManagerOpKeepalive = 0x0000,
    kManagerOpConnect = 0x0001,
    kManagerOpDisconnect = 0x0002,
    kManagerOpOptionsEvent = 0x0100,
    kManagerOpStateEvent = 0x0101,
    kManagerOpSetConfig = 0x0110,
};

enum ManagerStatus : std::uint16_t {
    kStatusRequest = 0,
    kStatusResponse = 1,
    kStatusEvent = 2,
    kStatusOpcodeError = 48,
    kStatusUnrecognisedOpcode = 49,
    kStatusUnsupportedOpcode = 50,
    kStatusServerError = 128,
    kStatusNotConnected = 129,
    kStatusTooManyClients = 130,
    kStatusInvalidApi = 256,
    kStatusInvalidData = 257,
    kStatusInvalidState = 258,
    kStatusSystemError = 259,
};

struct ManagerHeader {
    std::uint16_t protocol = kManagerProtocol;
    std::uint16_t length = kManagerHeaderSize;  // header and body
    std::uint16_t sequence = 0;
    std::uint16_t opcode = 0;
    std::uint16_t status = kStatusRequest;
    std::uint16_t processId = 0;
    std::uint64_t deviceId = 0;
};

// Writes the header into the first 20 bytes of `out`.
void EncodeManagerHeader(const ManagerHeader& header, std::uint8_t* out);
// Reads the header of a datagram; false when it is shorter than the header.
bool DecodeManagerHeader(const std::uint8_t* data, std::size_t size, ManagerHeader* header);

// The text the log lines print for a status, and the result a request ends with.
const char* ManagerStatusText(std::uint16_t status);
SdkError ManagerStatusError(std::uint16_t status);
