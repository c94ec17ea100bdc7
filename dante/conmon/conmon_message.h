#pragma once

#include <cstddef>
#include <cstdint>

// The ConMon message carried inside local messages and on the network: a 24-byte big-endian
// head and a body.
constexpr std::size_t kConMonHeadSize = 24;
// The largest body any route carries; the message builder refuses anything longer.
constexpr std::size_t kConMonMaxBody = 1448;
constexpr std::size_t kConMonMaxBodyDomain = 1320;

constexpr std::size_t kDeviceIdSize = 8;
constexpr std::size_t kVendorIdSize = 8;

// A device's identity: its device id (8 raw bytes) and its process id.
struct DeviceIdentity {
    std::uint8_t deviceId[kDeviceIdSize] = {};
    std::uint16_t processId = 0;

    bool isZero() const;
    bool sameDevice(const DeviceIdentity& other) const;  // device ids only
    bool operator==(const DeviceIdentity& other) const;
};

struct ConMonHead {
    std::uint16_t code = 0;
    std::uint16_t length = 0;  // head + body
    std::uint16_t sequence = 0;
    DeviceIdentity source;
    std::uint8_t vendorId[kVendorIdSize] = {};
};

// False when fewer than 24 bytes are given.
bool DecodeConMonHead(const std::uint8_t* data, std::size_t size, ConMonHead& out);
void EncodeConMonHead(std::uint8_t* out, const ConMonHead& head);
// The declared length of the ConMon message at `data`, 0 when the head is cut short.
std::uint16_t ConMonDeclaredLength(const std::uint8_t* data, std::size_t size);
