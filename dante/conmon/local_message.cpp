#include "dante/conmon/local_message.h"

#include "common/byte_io.h"

bool DecodeLocalHeader(const std::uint8_t* data, std::size_t size, LocalHeader& out) {
    ByteReader in(data, size);
    // The size check comes first, so a short buffer leaves `out` untouched; every read below stays
    // within the first 10 bytes.
    if (!in.has(0, kLocalHeaderSize)) return false;
    out.version = in.le16(0);
    out.length = in.le16(2);
    out.sequence = in.le16(4);
    out.opcode = in.le16(6);
    std::uint16_t kind = in.le16(8);
    // Flags keep their bit position: a kind field of 0xF000 gives kind 0 (Request) and flags
    // 0xF000, which equals kLocalNoResponseFlags, not 0xF.
    out.kind = kind & kLocalKindMask;
    out.flags = kind & static_cast<std::uint16_t>(~kLocalKindMask);
    return true;
}

// Nothing here checks the buffer, so the caller must supply at least 10 writable bytes at `out`.
void PutLocalHeader(std::uint8_t* out, std::uint16_t version, std::uint16_t length,
                    std::uint16_t sequence, std::uint16_t opcode, std::uint16_t kindAndFlags) {
    PutLe16(out, version);
    PutLe16(out + 2, length);
    PutLe16(out + 4, sequence);
    PutLe16(out + 6, opcode);
    PutLe16(out + 8, kindAndFlags);
}

void EncodeLocalHeader(std::uint8_t* out, const LocalHeader& header) {
    // Kind is masked to 12 bits and flags are ORed in as stored, so a header filled by
    // DecodeLocalHeader re-encodes to the same field value.
    PutLocalHeader(out, header.version, header.length, header.sequence, header.opcode,
                   static_cast<std::uint16_t>((header.kind & kLocalKindMask) | header.flags));
}

const char* LocalOpcodeName(std::uint16_t opcode) {
    // kOpSendMessageIndexed has no case here, so it falls to the default and gets "".
    switch (opcode) {
        case kOpNull:
            return "NULL";
        case kOpConnect:
            return "Connect";
        case kOpDisconnect:
            return "Disconnect";
        case kOpSetDanteDeviceName:
            return "Set Dante Device Name";
        case kOpSetRemoteControlAllowed:
            return "SET_REMOTE_CONTROL_ALLOWED";
        case kOpRegister:
            return "Register";
        case kOpDeregister:
            return "Deregister";
        case kOpSubscribe:
            return "Subscribe";
        case kOpUnsubscribe:
            return "Unsubscribe";
        case kOpEnableTxMetering:
            return "Enable Tx Metering";
        case kOpDisableTxMetering:
            return "Disable Tx Metering";
        case kOpClearRemote:
            return "CLEAR_REMOTE";
        case kOpSendMessage:
            return "Send Message";
        case kOpNetworksChanged:
            return "Networks Changed";
        case kOpDanteDeviceNameChanged:
            return "Dante Device Name Changed";
        case kOpDnsDomainNameChanged:
            return "DNS_DOMAIN_NAME_CHANGED";
        case kOpChannelMessage:
            return "Channel Message";
        case kOpNamedChannelMessage:
            return "Named Channel Message";
        case kOpLegacyMeteringAddresses:
            return "Legacy Metering Addresses";
        case kOpSubscriptionsChanged:
            return "Subscriptions Changed";
        default:
            return "";
    }
}

const char* LocalStatusName(std::uint16_t status) {
    static const char* const kNames[] = {
        "Request",        "Response",       "Event",        "Invalid version", "Invalid size",
        "Invalid opcode", "Invalid status", "Invalid data", "Internal error",  "Not Supported",
        "Timeout",        "Invalid State",  "No Buffers",   "Not Found",
    };
    if (status < sizeof(kNames) / sizeof(kNames[0])) return kNames[status];
    return "???";
}
