/*
 * Builds the request datagrams a client sends, and decodes them again on the service side. Each
 * builder first writes zeros for the header and appends the body through ByteWriter. It then
 * writes the header last with PutLocalHeader, once the length is known, always with sequence 0 and
 * kind Request. Fields come and go by version: Register and Subscribe gain a 16-bit value from
 * 0x1100, and Connect gains the automatic field from 0x1400. Decoders read the same layouts
 * through ByteReader and use its ok() state to reject reads past the end.
 */
#include "dante/conmon/local_requests.h"

#include <cstring>

#include "common/byte_io.h"
#include "dante/conmon/conmon_message.h"

namespace {

// Newer services take an extra 16-bit value in Register and Subscribe.
constexpr std::uint16_t kVersionWithValue = 0x1100;
constexpr std::uint16_t kVersionWithAutomatic = 0x1400;
// Value written in Connect's automatic field for an automatic connection; a manual one writes 0.
constexpr std::uint16_t kAutomaticConnection = 10;
// Subscribe's length field covers this many bytes past the name's terminator.
constexpr std::size_t kSubscribeTail = 10;
// Send Message by name: the 10-byte header, the 2-byte mode and two 4-byte timeout fields put the
// name at 20, and the 32-byte name field puts the ConMon message at 52.
constexpr std::size_t kSendNameOffset = 20;
constexpr std::size_t kSendMessageOffset = 52;  // where the decoder finds the ConMon message

// A null name counts as fitting and is sent as empty. Otherwise the name and its terminator must
// fit 32 bytes, so 31 characters is the longest accepted.
bool NameFits(const char* name) {
    return name == nullptr || strnlen(name, kLocalNameField) < kLocalNameField;
}

}  // namespace

std::uint16_t BuildHeaderOnlyRequest(std::uint8_t* buffer, std::uint16_t version,
                                     std::uint16_t opcode) {
    PutLocalHeader(buffer, version, kLocalHeaderSize, 0, opcode, kLocalRequest);
    return kLocalHeaderSize;
}

std::uint16_t BuildConnectRequest(std::uint8_t* buffer, std::uint16_t version, const char* name,
                                  bool automatic) {
    ByteWriter w(buffer, kLocalBufferSize);
    w.putZeros(kLocalHeaderSize);  // filled in last
    w.putName(kLocalNameField, name ? name : "");
    std::uint16_t length;
    // Example with name "mixer": at 0x1503 the length is 10 header + 32 name field + 2 = 44 bytes.
    // Below 0x1400 it is 10 + 5 + 1 = 16, which drops the trailing zeros of the name field.
    if (version >= kVersionWithAutomatic) {
        w.putLe16(automatic ? kAutomaticConnection : 0);
        length = static_cast<std::uint16_t>(w.size());
    } else {
        // Only as much of the name field as the name needs.
        length = static_cast<std::uint16_t>(kLocalHeaderSize +
                                            std::strlen(reinterpret_cast<char*>(buffer + 10)) + 1);
    }
    PutLocalHeader(buffer, version, length, 0, kOpConnect, kLocalRequest);
    return length;
}

std::uint16_t BuildRegisterRequest(std::uint8_t* buffer, std::uint16_t version,
                                   std::uint16_t opcode, std::uint16_t channelType,
                                   std::uint16_t index, std::uint16_t value) {
    ByteWriter w(buffer, kLocalBufferSize);
    w.putZeros(kLocalHeaderSize);
    w.putLe16(channelType);
    w.putLe16(index);
    // Register is 14 bytes below 0x1100 and 16 from that version on.
    if (version >= kVersionWithValue) w.putLe16(value);
    const auto length = static_cast<std::uint16_t>(w.size());
    PutLocalHeader(buffer, version, length, 0, opcode, kLocalRequest);
    return length;
}

std::uint16_t BuildSubscribeRequest(std::uint8_t* buffer, std::uint16_t version,
                                    std::uint16_t opcode, std::uint16_t channelType,
                                    std::uint16_t value, const char* name) {
    if (!NameFits(name)) return 0;
    ByteWriter w(buffer, kLocalBufferSize);
    w.putZeros(kLocalHeaderSize);
    w.putLe16(channelType);
    if (version >= kVersionWithValue) w.putLe16(value);
    // The name starts at 12 or 14, depending on whether the value field is present.
    const std::size_t nameOffset = w.size();
    w.putName(kLocalNameField, name ? name : "");
    // The tail past the terminator stays zero: the length covers it but nothing defines it.
    w.putZeros(kSubscribeTail);
    const std::size_t nameLength = name == nullptr ? 0 : std::strlen(name);
    // The declared length stops kSubscribeTail bytes after the terminator, not at the end of the
    // field. With 0x1100 and name "amp" it is 14 + 3 + 1 + 10 = 28, although 56 bytes were
    // written.
    auto length = static_cast<std::uint16_t>(nameOffset + nameLength + 1 + kSubscribeTail);
    PutLocalHeader(buffer, version, length, 0, opcode, kLocalRequest);
    return length;
}

std::uint16_t BuildSendMessageRequest(std::uint8_t* buffer, std::uint16_t version,
                                      const DeliveryTimeout* timeout, const char* destination,
                                      std::uint16_t code, const std::uint8_t* vendorId,
                                      const std::uint8_t* body, std::uint16_t bodyLength) {
    // A body larger than kConMonMaxBody, or a nonzero length with no body, yields 0.
    if (!NameFits(destination) || bodyLength > kConMonMaxBody) return 0;
    if (bodyLength > 0 && body == nullptr) return 0;
    ByteWriter w(buffer, kLocalBufferSize);
    w.putZeros(kLocalHeaderSize);
    w.putLe16(0);  // addressed by name
    w.putLe32(timeout ? timeout->seconds : 0);
    w.putLe32(timeout ? timeout->microseconds : 0);
    w.putName(kLocalNameField, destination ? destination : "");
    ConMonHead head;
    head.code = code;
    // The embedded length counts the ConMon head plus the body.
    head.length = static_cast<std::uint16_t>(kConMonHeadSize + bodyLength);
    if (vendorId != nullptr) std::memcpy(head.vendorId, vendorId, kVendorIdSize);
    // The head is encoded in place only when reserve returns room for it.
    if (std::uint8_t* at = w.reserve(kConMonHeadSize)) EncodeConMonHead(at, head);
    w.putBytes(body, bodyLength);
    if (!w.ok()) return 0;
    const auto length = static_cast<std::uint16_t>(w.size());
    PutLocalHeader(buffer, version, length, 0, kOpSendMessage, kLocalRequest);
    return length;
}

bool DecodeConnectRequest(const std::uint8_t* data, std::size_t size, ConnectRequest& out) {
    ByteReader in(data, size);
    std::uint16_t version = in.le16(0);
    // An older client sends only as much of the name field as the name needs.
    std::size_t field = size > 10 ? size - 10 : 0;
    if (field > kLocalNameField) field = kLocalNameField;
    if (!in.name(10, field, out.name)) return false;
    // Even from 0x1400 the automatic field is optional: its absence is recorded, not rejected.
    out.hasAutomaticField = version >= kVersionWithAutomatic && in.has(42, 2);
    out.automatic = out.hasAutomaticField ? in.le16(42) : 0;
    return in.ok();
}

bool DecodeRegisterRequest(const std::uint8_t* data, std::size_t size, RegisterRequest& out) {
    ByteReader in(data, size);
    std::uint16_t version = in.le16(0);
    out.channelType = in.le16(10);
    out.index = in.le16(12);
    // Below 0x1100 the value field is not read and stays 0.
    out.value = version >= kVersionWithValue ? in.le16(14) : 0;
    return in.ok();
}

bool DecodeSubscribeRequest(const std::uint8_t* data, std::size_t size, SubscribeRequest& out) {
    ByteReader in(data, size);
    std::uint16_t version = in.le16(0);
    out.channelType = in.le16(10);
    std::size_t nameOffset = 12;
    if (version >= kVersionWithValue) {
        out.value = in.le16(12);
        nameOffset = 14;
    }
    std::size_t field = size > nameOffset ? size - nameOffset : 0;
    if (field > kLocalNameField) field = kLocalNameField;
    return in.name(nameOffset, field, out.name) && in.ok();
}

bool DecodeSendMessageRequest(const std::uint8_t* data, std::size_t size, SendMessageRequest& out) {
    ByteReader in(data, size);
    out.mode = in.le16(10);
    std::size_t messageOffset = 12;
    // Only mode 0 (by name) carries the timeout and destination; any other mode has the ConMon
    // message right after the mode, at 12.
    if (out.mode == 0) {
        out.timeout.seconds = in.le32(12);
        out.timeout.microseconds = in.le32(16);
        if (!in.name(kSendNameOffset, kLocalNameField, out.destination)) return false;
        messageOffset = kSendMessageOffset;
    }
    if (!in.ok() || !in.has(messageOffset, kConMonHeadSize)) return false;
    out.message = data + messageOffset;
    // messageSize runs to the end of the datagram, not to the embedded message's own declared
    // length.
    out.messageSize = size - messageOffset;
    return true;
}
