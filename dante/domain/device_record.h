#pragma once

// The device update the Domain Manager sends for a device browse (block type 0x200B), and the
// device record inside it. The same bytes come back in a browse subscribe response that carries
// a device. One codec for both sides: the program reads it (device browse, ConMon lookups) and
// the simulated Domain Manager writes it.
//
// All multi-byte fields are big-endian. Offsets of variable items count from the start of the
// block (device update fixed part) or of the record (inside the record), as in every other
// DomainMessage block; every item starts at a multiple of 4 and is padded to 4 with zeros.
//
// Device update fixed part (12 bytes, at block offset 12):
//   0  u32  browse request id (consumer number << 16 | the browse's counter)
//   4  u16  flags (see below)
//   6  u16  offset of the device record from the block start (0: no record)
//   8  u16  length of the device record
//  10  u16  0
//
// Device record (36 bytes fixed, then its variable items):
//   0  u32  the device's node: the destination of DomainMessages to it
//   4  u16  services present: the browse's type bits 0x01 media, 0x04 conmon, 0x20 via.
//           A record without any service removes the device.
//   6  u16  offset of the device name (zero-terminated, 1..31 characters) in the record
//   8  u16  offset of the host name (zero-terminated, at most 255 characters; 0: absent)
//  10  u16  0
//  12  3 x 8 bytes, one per service in the order media, conmon, via:
//        u16 port, u16 offset of its TXT record in the record (0: none), u16 TXT length, u16 0
//  36  variable items
// The flags field has no bit with a meaning we can rely on: Domain Managers we did not write
// set bits of their own, also 0x1, in updates that carry a device. So an update that carries a
// record is always a device update, whatever its flags, and never ends the subscription; only an
// update without a record and with bit 0x1 says that the Domain Manager ended the subscription
// (as the simulated one does). Other bits are ignored.
//
// A TXT record is the DNS-SD form (length-prefixed "key=value" entries); for the conmon
// service it carries "mf", "model", "id", "process", ... just as the local browse reads them.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

class ByteWriter;

inline constexpr std::uint16_t kDeviceUpdateEnded = 0x1;
inline constexpr std::size_t kDeviceUpdateFixedLength = 12;
inline constexpr std::size_t kDeviceRecordFixedLength = 36;
inline constexpr std::size_t kDeviceRecordNameMax = 31;
inline constexpr std::size_t kDeviceRecordHostMax = 255;

inline constexpr std::uint16_t kDeviceServiceMedia = 0x01;
inline constexpr std::uint16_t kDeviceServiceConmon = 0x04;
inline constexpr std::uint16_t kDeviceServiceVia = 0x20;
inline constexpr int kDeviceServiceCount = 3;
// The service bit of each service slot, in record order.
inline constexpr std::uint16_t kDeviceServiceBits[kDeviceServiceCount] = {
    kDeviceServiceMedia, kDeviceServiceConmon, kDeviceServiceVia};

// One decoded record. The views point into the bytes that were decoded.
struct DeviceRecord {
    std::uint32_t node = 0;
    std::uint16_t services = 0;
    std::string_view name;
    std::string_view host;  // empty when absent
    struct Service {
        std::uint16_t port = 0;
        std::span<const std::uint8_t> txt;  // empty when none
    } service[kDeviceServiceCount];

    bool has(std::uint16_t bit) const { return (services & bit) != 0; }
    // The slot of a service bit, -1 for another bit.
    static int slot(std::uint16_t bit);
};

struct DeviceUpdate {
    std::uint32_t requestId = 0;
    std::uint16_t flags = 0;
    bool hasRecord = false;
    DeviceRecord record;
    // The Domain Manager ended the subscription: no record, and bit 0x1 (see above).
    bool ended() const { return !hasRecord && (flags & kDeviceUpdateEnded) != 0; }
};

// Reads a record from exactly its bytes. False when a field or item lies outside them, the name
// is empty, too long or not terminated, the host is not terminated or too long, or a service
// without its bit carries a TXT record.
bool DecodeDeviceRecord(const std::uint8_t* bytes, std::size_t size, DeviceRecord* out);

// Reads a device update from its whole block (the 12-byte block head first, as it stands in
// the message): the fixed part must be at least 12 bytes long, and the record, when present,
// must lie inside the block and decode. An update that ends the subscription needs no record.
bool DecodeDeviceUpdate(const std::uint8_t* block, std::size_t size, DeviceUpdate* out);

// What the simulated Domain Manager puts into a record.
struct DeviceRecordFields {
    std::uint32_t node = 0;
    std::string name;
    std::string host;
    std::uint16_t services = 0;
    std::uint16_t port[kDeviceServiceCount] = {};
    std::string txt[kDeviceServiceCount];  // DNS-SD TXT bytes per service
};

// Writes a record (padded to 4) at the writer's position. Fails the writer when it does not
// fit, the name is empty or too long, or an item would lie beyond 16-bit offsets.
void EncodeDeviceRecord(ByteWriter& w, const DeviceRecordFields& fields);

// Writes the device update's fixed part and, unless `record` is null, the record behind it,
// for a block whose 12-byte head the caller writes just before: offsets count from that head.
void EncodeDeviceUpdateBody(ByteWriter& w, std::uint32_t requestId, std::uint16_t flags,
                            const DeviceRecordFields* record);

// A DNS-SD TXT record of "key=value" entries, for building records.
std::string DeviceTxt(std::initializer_list<std::string_view> entries);
