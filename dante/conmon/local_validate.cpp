/*
 * Checks a received local datagram before any handler reads it, returning 0 when it is acceptable
 * or a LocalStatus code for the first problem found. ValidateLocalMessage first checks the header:
 * size, version range, and a declared length equal to the datagram size. It then passes Requests,
 * Responses and Events to ValidateByOpcode, which picks a check for each opcode. These checks
 * share one Message holding a bounds-checked ByteReader, the decoded header and the length, and
 * mostly compare that length with sizes computed from counts inside the message.
 */
#include "dante/conmon/local_validate.h"

#include <cstring>

#include "common/byte_io.h"
#include "dante/conmon/local_message.h"

namespace {

// Valid is 0, the same number as kLocalRequest; callers test only for 0.
constexpr LocalStatus kValid = kLocalRequest;

struct Message {
    ByteReader in;
    LocalHeader header;
    std::size_t length;

    bool isRequest() const { return header.kind == kLocalRequest; }
    bool isResponse() const { return header.kind == kLocalResponse; }
    bool isEvent() const { return header.kind == kLocalEvent; }
    // The declared length of a ConMon message embedded at `offset`; the caller has checked
    // that its head lies inside the datagram.
    std::size_t embeddedLength(std::size_t offset) { return in.be16(offset + 2); }
    // A name field runs to the end of its 32 bytes or of the datagram, whichever is first,
    // and must hold its terminator.
    bool readName(std::size_t offset, char* name) {
        // Example: in a 26-byte datagram, a name at 10 gets a 16-byte field, so its terminator
        // must lie within those 16 bytes.
        std::size_t field = length > offset ? length - offset : 0;
        if (field > kLocalNameField) field = kLocalNameField;
        name[0] = 0;
        return field > 0 && in.name(offset, field, name);
    }
    bool nameTerminated(std::size_t offset) {
        char name[kLocalNameField + 1];
        return readName(offset, name);
    }
    std::size_t subscriptionRecordsEnd() {
        // A missing count reads as 0, which gives the minimum of 16 or 12 bytes.
        std::uint16_t count = in.has(10, 2) ? in.le16(10) : 0;
        // From 0x1100 the records start at 16 and take 72 bytes each; before that they start at 12
        // and take 48 each. Two records need 160 or 108 bytes.
        if (header.version >= 0x1100) return 16 + 72 * static_cast<std::size_t>(count);
        return 12 + 48 * static_cast<std::size_t>(count);
    }
};

std::uint16_t ValidateConnect(Message& m) {
    if (m.isEvent()) return kLocalInvalidStatus;
    if (m.isRequest()) {
        char name[kLocalNameField + 1];
        if (!m.readName(10, name)) return kLocalInvalidData;
        // A request naming "mixer" needs at least 10 + 5 + 1 = 16 bytes, the shortest form an
        // older client sends.
        return m.length < std::strlen(name) + 11 ? kLocalInvalidSize : kValid;
    }
    if (m.header.version >= 0x1200) {
        if (m.length < 324) return kLocalInvalidSize;
        // From 0x1200 the response states its own size as the product of two 16-bit fields plus a
        // third, and the length must equal it exactly.
        std::size_t expected =
            static_cast<std::size_t>(m.in.le16(310)) * m.in.le16(312) + m.in.le16(314);
        return m.length != expected ? kLocalInvalidData : kValid;
    }
    if (m.length < 56) return kLocalInvalidSize;
    // Older responses are 56 bytes plus 88 for each entry counted at offset 54; one entry means
    // exactly 144 bytes.
    return m.length != 56 + 88 * static_cast<std::size_t>(m.in.le16(54)) ? kLocalInvalidData
                                                                         : kValid;
}

std::uint16_t ValidateRegister(Message& m) {
    if (m.isEvent()) return kLocalInvalidStatus;
    if (!m.isRequest()) return kValid;
    if (m.length < (m.header.version >= 0x1100 ? 16u : 14u)) return kLocalInvalidSize;
    std::uint16_t type = m.in.le16(10);
    std::uint16_t index = m.in.le16(12);
    // Only requests are checked: type must be below 9 and index must be 0 or 1.
    return (type >= 9 || index > 1) ? kLocalInvalidData : kValid;
}

std::uint16_t ValidateSubscribe(Message& m) {
    if (m.isEvent()) return kLocalInvalidStatus;
    if (m.isRequest()) {
        bool newer = m.header.version >= 0x1100;
        if (m.length < (newer ? 16u : 14u)) return kLocalInvalidSize;
        std::uint16_t type = m.in.le16(10);
        if (type == 0 || type > 8 || !m.nameTerminated(newer ? 14 : 12)) return kLocalInvalidData;
        return kValid;
    }
    // A Subscribe response with a body must hold every record it counts; a header-only response is
    // allowed.
    if (m.header.opcode == kOpSubscribe && m.length > kLocalHeaderSize &&
        m.length < m.subscriptionRecordsEnd())
        return kLocalInvalidSize;
    return kValid;
}

std::uint16_t ValidateSendMessage(Message& m) {
    if (!m.isRequest()) return kValid;
    if (m.length < 36) return kLocalInvalidSize;
    std::uint16_t mode = m.in.le16(10);
    if (mode == 0) {
        // The 76-byte minimum is tested before the embedded length is read, so the big-endian head
        // at 52 lies inside the datagram.
        if (!m.nameTerminated(20) || m.length < 76 || m.length < m.embeddedLength(52) + 52)
            return kLocalInvalidData;
        return kValid;
    }
    // Any other mode must be below 9 and puts the message at 12; the 36-byte minimum covers the
    // length read at 14.
    if (mode >= 9 || m.length < m.embeddedLength(12) + 12) return kLocalInvalidData;
    return kValid;
}

std::uint16_t ValidateSendMessageIndexed(Message& m) {
    if (!m.isRequest()) return kValid;
    if (m.length < 40) return kLocalInvalidSize;
    std::uint16_t mode = m.in.le16(10);
    if (mode == 0 || mode > 8 || m.length < m.embeddedLength(16) + 16) return kLocalInvalidData;
    return kValid;
}

std::uint16_t ValidateNetworksChanged(Message& m) {
    if (!m.isEvent()) return kLocalInvalidStatus;
    bool old = m.header.version < 0x1200;
    if (m.length < (old ? 12u : 16u)) return kLocalInvalidSize;
    std::size_t count = m.in.le16(10);
    // Before 0x1200 each network takes 88 bytes after a 12-byte prefix; later it takes 36 after
    // 16. Three networks need exactly 276 or 124 bytes.
    std::size_t expected = old ? 12 + 88 * count : 16 + 36 * count;
    return m.length != expected ? kLocalInvalidData : kValid;
}

std::uint16_t ValidateChannelMessage(Message& m, std::size_t messageOffset, std::size_t minimum) {
    if (!m.isEvent()) return kLocalInvalidStatus;
    if (m.length < minimum) return kLocalInvalidSize;
    return m.length < m.embeddedLength(messageOffset) + messageOffset ? kLocalInvalidData : kValid;
}

std::uint16_t ValidateLegacyMetering(Message& m) {
    if (!m.isEvent()) return kLocalInvalidStatus;
    if (m.length < 20) return kLocalInvalidSize;
    // Example: 2 at offset 14 and 3 at offset 16 require exactly 20 + 8 * (3 + 4) = 76 bytes.
    std::size_t expected = 20 + 8 * (static_cast<std::size_t>(m.in.le16(16)) + 2 * m.in.le16(14));
    return m.length != expected ? kLocalInvalidData : kValid;
}

std::uint16_t ValidateByOpcode(Message& m) {
    // Header-only opcodes pass at any length; opcodes not listed give Not Supported.
    switch (m.header.opcode) {
        case kOpNull:
        case kOpDisconnect:
        case kOpEnableTxMetering:
        case kOpDisableTxMetering:
        case kOpClearRemote:
            return kValid;
        case kOpConnect:
            return ValidateConnect(m);
        case kOpSetRemoteControlAllowed:
            return m.length < 12 ? kLocalInvalidSize : kValid;
        case kOpSetDanteDeviceName:
        case kOpDanteDeviceNameChanged:
            // Both name opcodes need at least 42 bytes, which is the header plus a full 32-byte
            // name field.
            return m.length <= 41 ? kLocalInvalidSize : kValid;
        case kOpRegister:
        case kOpDeregister:
            return ValidateRegister(m);
        case kOpSubscribe:
        case kOpUnsubscribe:
            return ValidateSubscribe(m);
        case kOpSendMessage:
            return ValidateSendMessage(m);
        case kOpSendMessageIndexed:
            return ValidateSendMessageIndexed(m);
        case kOpNetworksChanged:
            return ValidateNetworksChanged(m);
        case kOpDnsDomainNameChanged:
            return m.length < 266 ? kLocalInvalidSize : kValid;
        case kOpChannelMessage:
            return ValidateChannelMessage(m, 16, 40);
        case kOpNamedChannelMessage:
            return ValidateChannelMessage(m, 48, 72);
        case kOpLegacyMeteringAddresses:
            return ValidateLegacyMetering(m);
        case kOpSubscriptionsChanged:
            if (!m.isEvent()) return kLocalInvalidStatus;
            return m.length < m.subscriptionRecordsEnd() ? kLocalInvalidSize : kValid;
        default:
            return kLocalNotSupported;
    }
}

}  // namespace

std::uint16_t ValidateLocalMessage(const std::uint8_t* data, std::size_t size) {
    Message m{ByteReader(data, size), {}, size};
    if (!DecodeLocalHeader(data, size, m.header)) return kLocalInvalidSize;
    if (m.header.version < kLocalVersionMin || m.header.version > kLocalVersionMax)
        return kLocalInvalidVersion;
    // The declared length must equal the datagram size exactly, so the checks by opcode can use
    // either one.
    if (m.header.length != size) return kLocalInvalidSize;
    // Kinds above Event are response statuses such as Invalid data. They pass without opcode
    // checks, so the error can reach the waiting request.
    if (m.header.kind > kLocalEvent) return kValid;
    return ValidateByOpcode(m);
}
