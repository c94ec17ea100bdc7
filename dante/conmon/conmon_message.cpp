/*
 * Encodes and decodes the 24-byte big-endian ConMon head: code at 0, length at 2, sequence at 4,
 * process id at 6, device id at 8 to 15 and vendor id at 16 to 23. It also compares device
 * identities. DecodeConMonHead checks only that 24 bytes are present; it does not compare the
 * declared length with the size given.
 */
#include "dante/conmon/conmon_message.h"

#include <cstring>

#include "common/byte_io.h"

bool DeviceIdentity::isZero() const {
    static const std::uint8_t kZero[kDeviceIdSize] = {};
    return processId == 0 && std::memcmp(deviceId, kZero, kDeviceIdSize) == 0;
}

bool DeviceIdentity::sameDevice(const DeviceIdentity& other) const {
    return std::memcmp(deviceId, other.deviceId, kDeviceIdSize) == 0;
}

// Equality needs both the device id and the process id; sameDevice ignores the process id, so two
// processes on one device are the same device but not equal.
bool DeviceIdentity::operator==(const DeviceIdentity& other) const {
    return sameDevice(other) && processId == other.processId;
}

bool DecodeConMonHead(const std::uint8_t* data, std::size_t size, ConMonHead& out) {
    ByteReader in(data, size);
    if (!in.has(0, kConMonHeadSize)) return false;
    out.code = in.be16(0);
    out.length = in.be16(2);
    out.sequence = in.be16(4);
    out.source.processId = in.be16(6);
    in.bytes(8, out.source.deviceId, kDeviceIdSize);
    in.bytes(16, out.vendorId, kVendorIdSize);
    return true;
}

void EncodeConMonHead(std::uint8_t* out, const ConMonHead& head) {
    PutBe16(out, head.code);
    PutBe16(out + 2, head.length);
    PutBe16(out + 4, head.sequence);
    PutBe16(out + 6, head.source.processId);
    std::memcpy(out + 8, head.source.deviceId, kDeviceIdSize);
    std::memcpy(out + 16, head.vendorId, kVendorIdSize);
}

std::uint16_t ConMonDeclaredLength(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    // Reads only bytes 2 and 3, so four bytes are enough; with fewer it gives 0, which no real
    // head declares.
    return in.has(2, 2) ? in.be16(2) : 0;
}
