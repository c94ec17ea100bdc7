/*
 * Encodes and decodes the datagrams the local service sends: Connect and status responses, network
 * changes, name changes, subscription lists and channel messages. Each decoder reads fixed
 * little-endian offsets through ByteReader and picks the layout from the version at offset 0. It
 * reports failure through the reader's ok() and has() checks. Each builder zeroes the header,
 * writes the body through ByteWriter in the layout its decoder expects, and writes the header last
 * with the final length. Version thresholds select the older layouts in both directions.
 */
#include "dante/conmon/local_events.h"

#include <cstring>

#include "common/byte_io.h"

namespace {

// Below this version, network records are 88 bytes at a fixed offset, with no record size or
// first-record fields.
constexpr std::uint16_t kVersionNetworkHeader = 0x1200;
// From this version, a subscription list carries the remote field and 72-byte records.
constexpr std::uint16_t kVersionWithValue = 0x1100;
// From this version, bytes 50 and 51 of a 72-byte subscription record are meaningful.
constexpr std::uint16_t kVersionRecordBytes = 0x1300;
// From this version, a Connect response carries two 32-bit values at 316 and 320.
constexpr std::uint16_t kVersionConnectExtras = 0x1400;
// The fields end at 316, and the two 32-bit extras fill 316 to 323. Builders write zeros there for
// older versions, so records always start here.
constexpr std::size_t kConnectNetworksOffset = 324;
// The old layout is a 10-byte header, 2 bytes, a 32-byte name, an 8-byte id, the process id and
// the count, which ends at 56.
constexpr std::size_t kOldConnectNetworksOffset = 56;
// 52 bytes of fields plus 20 address bytes; the old 48-byte record ends after value46.
constexpr std::size_t kSubscriptionRecordSize = 72;
constexpr std::size_t kOldSubscriptionRecordSize = 48;

// Fields end at 36 = kNetworkRecordSize. The caller has already checked that these bytes fit.
void DecodeNetwork(ByteReader& in, std::size_t at, LocalNetwork& out) {
    out.interfaceIndex = in.le32(at);
    out.value4 = in.le32(at + 4);
    out.value8 = in.le16(at + 8);
    in.bytes(at + 10, out.mac, sizeof(out.mac));
    for (std::size_t i = 0; i < 5; ++i) out.values[i] = in.le32(at + 16 + 4 * i);
}

// One network record of `recordSize` bytes (36, or 88 in the old layout, zero past the fields).
void EncodeNetwork(ByteWriter& w, std::size_t recordSize, const LocalNetwork& network) {
    // Pads to the record size: 0 bytes for 36-byte records, 52 for the old 88-byte records, whose
    // decoder reads only the first 36.
    const std::size_t start = w.size();
    w.putLe32(network.interfaceIndex);
    w.putLe32(network.value4);
    w.putLe16(network.value8);
    w.putBytes(network.mac, sizeof(network.mac));
    for (std::uint32_t value : network.values) w.putLe32(value);
    w.putZeros(recordSize - (w.size() - start));
}

// Reads the first kMaxNetworks records; a record size too small for the fields skips them all.
bool DecodeNetworkRecords(ByteReader& in, std::size_t first, std::size_t recordSize,
                          std::uint16_t count, NetworkSet& out) {
    // Reset, so count reflects only records decoded by this call.
    out = NetworkSet{};
    // A record size too small for the fields returns success with an empty set, not a failure.
    if (recordSize < kNetworkRecordSize) return true;
    // At most kMaxNetworks records are read. For example, with a count of 3 and 36-byte records at
    // 324, it reads 324 and 360, and the third record is never bounds-checked.
    for (std::size_t i = 0; i < count && out.count < kMaxNetworks; ++i) {
        std::size_t at = first + i * recordSize;
        // One truncated record fails the whole decode, leaving the records already read in out.
        if (!in.has(at, kNetworkRecordSize)) return false;
        DecodeNetwork(in, at, out.networks[out.count++]);
    }
    return in.ok();
}

}  // namespace

// Only the first count entries are compared, so stale data past count never breaks equality.
bool NetworkSet::operator==(const NetworkSet& other) const {
    if (count != other.count) return false;
    for (std::size_t i = 0; i < count && i < kMaxNetworks; ++i)
        if (!(networks[i] == other.networks[i])) return false;
    return true;
}

bool DecodeConnectResponse(const std::uint8_t* data, std::size_t size, ConnectInfo& out) {
    ByteReader in(data, size);
    std::uint16_t version = in.le16(0);
    out = ConnectInfo{};
    // The old layout has no capabilities, DNS name, record size or first offset.
    if (version < kVersionNetworkHeader) {
        in.text(12, kLocalNameField, out.deviceName);
        in.bytes(44, out.identity.deviceId, kDeviceIdSize);
        out.identity.processId = in.le16(52);
        std::uint16_t count = in.le16(54);
        return in.ok() && DecodeNetworkRecords(in, kOldConnectNetworksOffset, kOldNetworkRecordSize,
                                               count, out.networks);
    }
    out.capabilities = in.le16(10);
    in.text(12, kLocalNameField, out.deviceName);
    in.text(44, kLocalDnsNameField, out.dnsDomainName);
    in.bytes(300, out.identity.deviceId, kDeviceIdSize);
    out.identity.processId = in.le16(308);
    std::uint16_t count = in.le16(310);
    // The new layout takes its record size and first offset from the datagram, so larger records
    // still yield their first 36 bytes.
    std::uint16_t recordSize = in.le16(312);
    std::uint16_t first = in.le16(314);
    // Below 0x1400, the extras stay zero from the reset.
    if (version >= kVersionConnectExtras) {
        out.value316 = in.le32(316);
        out.value320 = in.le32(320);
    }
    return in.ok() && DecodeNetworkRecords(in, first, recordSize, count, out.networks);
}

std::uint16_t BuildConnectResponse(std::uint8_t* buffer, std::uint16_t version,
                                   std::uint16_t sequence, const ConnectInfo& info,
                                   const LocalNetwork* networks, std::uint16_t networkCount) {
    const bool old = version < kVersionNetworkHeader;
    const std::size_t first = old ? kOldConnectNetworksOffset : kConnectNetworksOffset;
    const std::size_t recordSize = old ? kOldNetworkRecordSize : kNetworkRecordSize;
    ByteWriter w(buffer, kLocalBufferSize);
    w.putZeros(kLocalHeaderSize);  // filled in last
    if (old) {
        // These 2 bytes hold capabilities in the new layout; zeroing them keeps the name at 12 in
        // both.
        w.putZeros(2);
        w.putName(kLocalNameField, info.deviceName);
        w.putBytes(info.identity.deviceId, kDeviceIdSize);
        w.putLe16(info.identity.processId);
        w.putLe16(networkCount);
    } else {
        w.putLe16(info.capabilities);
        w.putName(kLocalNameField, info.deviceName);
        w.putName(kLocalDnsNameField, info.dnsDomainName);
        w.putBytes(info.identity.deviceId, kDeviceIdSize);
        w.putLe16(info.identity.processId);
        w.putLe16(networkCount);
        w.putLe16(static_cast<std::uint16_t>(recordSize));
        w.putLe16(static_cast<std::uint16_t>(first));
        if (version >= kVersionConnectExtras) {
            w.putLe32(info.value316);
            w.putLe32(info.value320);
        } else {
            // Keeps the first record at 324 for versions from 0x1200 to 0x13FF, matching the
            // written first offset.
            w.putZeros(8);
        }
    }
    for (std::size_t i = 0; i < networkCount; ++i) EncodeNetwork(w, recordSize, networks[i]);
    // The writer fails once the content passes kLocalBufferSize, for example 56 + 88 ×
    // networkCount bytes in the old layout.
    if (!w.ok()) return 0;
    const auto length = static_cast<std::uint16_t>(w.size());
    PutLocalHeader(buffer, version, length, sequence, kOpConnect, kLocalResponse);
    return length;
}

std::uint16_t BuildStatusResponse(std::uint8_t* buffer, std::uint16_t version,
                                  std::uint16_t sequence, std::uint16_t opcode,
                                  std::uint16_t status) {
    // Header only; the status is masked into the header's kind field.
    PutLocalHeader(buffer, version, kLocalHeaderSize, sequence, opcode, status & kLocalKindMask);
    return kLocalHeaderSize;
}

bool DecodeNetworksChanged(const std::uint8_t* data, std::size_t size, NetworkSet& out) {
    ByteReader in(data, size);
    std::uint16_t version = in.le16(0);
    // The count sits right after the header in both layouts. DecodeNetworkRecords resets out
    // itself.
    std::uint16_t count = in.le16(10);
    if (version < kVersionNetworkHeader)
        return in.ok() && DecodeNetworkRecords(in, 12, kOldNetworkRecordSize, count, out);
    std::uint16_t recordSize = in.le16(12);
    std::uint16_t first = in.le16(14);
    return in.ok() && DecodeNetworkRecords(in, first, recordSize, count, out);
}

std::uint16_t BuildNetworksChanged(std::uint8_t* buffer, std::uint16_t version,
                                   const LocalNetwork* networks, std::uint16_t count) {
    const bool old = version < kVersionNetworkHeader;
    const std::size_t recordSize = old ? kOldNetworkRecordSize : kNetworkRecordSize;
    ByteWriter w(buffer, kLocalBufferSize);
    w.putZeros(kLocalHeaderSize);
    w.putLe16(count);
    if (!old) {
        w.putLe16(static_cast<std::uint16_t>(recordSize));
        w.putLe16(16);  // the first record follows these fields
    }
    for (std::size_t i = 0; i < count; ++i) EncodeNetwork(w, recordSize, networks[i]);
    if (!w.ok()) return 0;
    const auto length = static_cast<std::uint16_t>(w.size());
    // Sequence 0, because an event answers no request.
    PutLocalHeader(buffer, version, length, 0, kOpNetworksChanged, kLocalEvent);
    return length;
}

bool DecodeNameEvent(const std::uint8_t* data, std::size_t size, std::size_t field, char* out) {
    ByteReader in(data, size);
    // The name starts right after the header; the caller's field width picks the 32- or 256-byte
    // layout.
    in.text(10, field, out);
    return in.ok();
}

std::uint16_t BuildNameEvent(std::uint8_t* buffer, std::uint16_t version, std::uint16_t opcode,
                             const char* name) {
    // A null name writes an empty field.
    std::size_t field = opcode == kOpDnsDomainNameChanged ? kLocalDnsNameField : kLocalNameField;
    ByteWriter w(buffer, kLocalBufferSize);
    w.putZeros(kLocalHeaderSize);
    w.putName(field, name ? name : "");
    const auto length = static_cast<std::uint16_t>(w.size());
    PutLocalHeader(buffer, version, length, 0, opcode, kLocalEvent);
    return length;
}

// Checks only that the count's worth of records fits; records are then read one at a time. For
// example, version 0x1100 with 3 records needs 16 + 3 × 72 = 232 bytes.
bool DecodeSubscriptionList(const std::uint8_t* data, std::size_t size, SubscriptionList& out) {
    ByteReader in(data, size);
    std::uint16_t version = in.le16(0);
    out = SubscriptionList{};
    out.count = in.le16(10);
    if (version >= kVersionWithValue) {
        out.remote = in.le16(12);
        // Remote at 12 and 2 padding bytes put the records at 16; older lists keep remote at its
        // default of 1.
        out.firstRecord = 16;
        out.recordSize = kSubscriptionRecordSize;
    } else {
        out.firstRecord = 12;
        out.recordSize = kOldSubscriptionRecordSize;
    }
    return in.ok() && in.has(out.firstRecord, out.recordSize * out.count);
}

bool DecodeSubscriptionRecord(const std::uint8_t* data, std::size_t size,
                              const SubscriptionList& list, std::size_t index,
                              SubscriptionRecord& out) {
    ByteReader in(data, size);
    std::uint16_t version = in.le16(0);
    std::size_t at = list.firstRecord + index * list.recordSize;
    // The index and the record's bytes are checked again, so a list not matched to this datagram
    // still cannot read past it.
    if (index >= list.count || !in.has(at, list.recordSize)) return false;
    out = SubscriptionRecord{};
    // Layout: flags at 0, 1 padding byte, channel type at 2, name at 4 to 35, id at 36, process id
    // at 44, value46.
    out.flags = in.u8(at);
    out.channelType = in.le16(at + 2);
    in.text(at + 4, kLocalNameField, out.deviceName);
    in.bytes(at + 36, out.identity.deviceId, kDeviceIdSize);
    out.identity.processId = in.le16(at + 44);
    out.value46 = in.le16(at + 46);
    // The record size, not the version, decides whether fields past 48 exist; the version gates
    // only bytes 50 and 51.
    if (list.recordSize == kSubscriptionRecordSize) {
        out.value48 = in.le16(at + 48);
        if (version >= kVersionRecordBytes) {
            out.value50 = in.u8(at + 50);
            out.value51 = in.u8(at + 51);
        }
        in.bytes(at + 52, out.addresses, kSubscriptionAddressSize);
    }
    return in.ok();
}

std::uint16_t BuildSubscriptionList(std::uint8_t* buffer, std::uint16_t version,
                                    std::uint16_t sequence, std::uint16_t opcode,
                                    std::uint16_t kind, std::uint16_t remote,
                                    const SubscriptionRecord* records, std::uint16_t count) {
    const bool old = version < kVersionWithValue;
    ByteWriter w(buffer, kLocalBufferSize);
    w.putZeros(kLocalHeaderSize);
    w.putLe16(count);
    if (!old) {
        w.putLe16(remote);
        w.putZeros(2);  // the records start at 16
    }
    for (std::size_t i = 0; i < count; ++i) {
        const SubscriptionRecord& record = records[i];
        w.putU8(record.flags);
        // The padding byte that puts the channel type at offset 2.
        w.putZeros(1);
        w.putLe16(record.channelType);
        w.putName(kLocalNameField, record.deviceName);
        w.putBytes(record.identity.deviceId, kDeviceIdSize);
        w.putLe16(record.identity.processId);
        w.putLe16(record.value46);
        if (old) continue;  // 48 bytes
        w.putLe16(record.value48);
        // Below 0x1300, zeros are written, matching a decoder that skips them.
        w.putU8(version >= kVersionRecordBytes ? record.value50 : 0);
        w.putU8(version >= kVersionRecordBytes ? record.value51 : 0);
        w.putBytes(record.addresses, kSubscriptionAddressSize);  // 72 bytes
    }
    if (!w.ok()) return 0;
    const auto length = static_cast<std::uint16_t>(w.size());
    PutLocalHeader(buffer, version, length, sequence, opcode, kind);
    return length;
}

bool DecodeChannelMessageEvent(const std::uint8_t* data, std::size_t size,
                               ChannelMessageEvent& out) {
    ByteReader in(data, size);
    out = ChannelMessageEvent{};
    // The opcode at 6 tells the two layouts apart. A plain message has padding at 14, origin in
    // the low 2 bits of byte 15 and the message at 16. A named one has the source name at 16 and
    // the message at 48.
    out.named = in.le16(6) == kOpNamedChannelMessage;
    out.channelType = in.le16(10);
    out.index = in.le16(12);
    std::size_t messageOffset = 16;
    if (out.named) {
        in.text(16, kLocalNameField, out.sourceName);
        messageOffset = 48;
    } else {
        out.origin = in.u8(15) & 0x03;
    }
    // At least a ConMon head must follow the offset, or the event is refused.
    if (!in.ok() || !in.has(messageOffset, kConMonHeadSize)) return false;
    // Points into the caller's datagram without copying, so it is valid only while that buffer is.
    out.message = data + messageOffset;
    // Everything to the datagram's end counts as the message.
    out.messageSize = size - messageOffset;
    return true;
}

std::uint16_t BuildChannelMessageEvent(std::uint8_t* buffer, std::uint16_t version,
                                       std::uint16_t channelType, std::uint16_t index,
                                       std::uint8_t origin, const char* sourceName,
                                       const std::uint8_t* message, std::size_t messageSize) {
    ByteWriter w(buffer, kLocalBufferSize);
    w.putZeros(kLocalHeaderSize);
    w.putLe16(channelType);
    w.putLe16(index);
    if (sourceName) {
        // Zero bytes at 14 and 15, so the name starts at 16.
        w.putZeros(2);
        w.putName(kLocalNameField, sourceName);  // the ConMon message at 48
    } else {
        w.putU8(0);
        w.putU8(origin & 0x03);  // the ConMon message at 16
    }
    w.putBytes(message, messageSize);
    if (!w.ok()) return 0;
    const auto length = static_cast<std::uint16_t>(w.size());
    // The opcode is chosen by whether a source name was given, mirroring the decoder's test.
    PutLocalHeader(buffer, version, length, 0,
                   sourceName ? kOpNamedChannelMessage : kOpChannelMessage, kLocalEvent);
    return length;
}
