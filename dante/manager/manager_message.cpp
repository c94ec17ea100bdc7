/*
 * Encodes and decodes the fixed 20-byte manager header as six big-endian 16-bit fields followed by
 * a 64-bit device id, and turns header status codes into log text and request results.
 * EncodeManagerHeader writes the fields in the order DecodeManagerHeader reads them, so the two
 * must change together; neither touches the body.
 */
#include "dante/manager/manager_message.h"

#include "common/byte_io.h"

void EncodeManagerHeader(const ManagerHeader& header, std::uint8_t* out) {
    ByteWriter w(out, kManagerHeaderSize);
    w.putBe16(header.protocol);
    w.putBe16(header.length);
    w.putBe16(header.sequence);
    w.putBe16(header.opcode);
    w.putBe16(header.status);
    w.putBe16(header.processId);
    w.putBe64(header.deviceId);
}

bool DecodeManagerHeader(const std::uint8_t* data, std::size_t size, ManagerHeader* header) {
    // Short input is rejected before reading; a longer datagram decodes fine, and the caller
    // compares the declared length with the received size.
    if (size < kManagerHeaderSize) return false;
    ByteReader in(data, size);
    header->protocol = in.readBe16();
    header->length = in.readBe16();
    header->sequence = in.readBe16();
    header->opcode = in.readBe16();
    header->status = in.readBe16();
    header->processId = in.readBe16();
    header->deviceId = in.readBe64();
    return in.ok();
}

const char* ManagerStatusText(std::uint16_t status) {
    switch (status) {
        case kStatusRequest:
            return "Request";
        case kStatusResponse:
            return "Response";
        case kStatusEvent:
            return "Event";
        case kStatusOpcodeError:
            return "Opcode error";
        case kStatusUnrecognisedOpcode:
            return "Unrecognised opcode";
        case kStatusUnsupportedOpcode:
            return "Unsupported opcode";
        case kStatusServerError:
            return "Server error";
        case kStatusNotConnected:
            return "Not connected";
        case kStatusTooManyClients:
            return "Too many clients";
        case kStatusInvalidApi:
            return "Invalid API";
        case kStatusInvalidData:
            return "Invalid Data";
        case kStatusInvalidState:
            return "Invalid State";
        case kStatusSystemError:
            return "System error";
        // Values without a name in ManagerStatus, including those ManagerStatusError groups, print
        // as "?".
        default:
            return "?";
    }
}

SdkError ManagerStatusError(std::uint16_t status) {
    switch (status) {
        case kStatusRequest:
        case kStatusResponse:
        case kStatusEvent:
            return SdkError::SUCCESS;
        // Statuses with no name in ManagerStatus are grouped here by value alone; a newly named
        // status must be placed in one of these groups or it falls to SYSTEM.
        case 16:
        case 20:
        case 21:
        case 22:
            return SdkError::VERSION;
        case 32:
        case 33:
        case 34:
        case 35:
            return SdkError::MSGSIZE;
        case 64:
        case kStatusOpcodeError:
        case kStatusUnrecognisedOpcode:
        case kStatusInvalidApi:
        case kStatusInvalidData:
            return SdkError::INVALIDDATA;
        case kStatusUnsupportedOpcode:
            return SdkError::NOTSUPPORTED;
        case kStatusNotConnected:
            return SdkError::NOTCONN;
        case kStatusTooManyClients:
            return SdkError::NOBUFS;
        case kStatusInvalidState:
            return SdkError::INVALIDSTATE;
        case kStatusServerError:
        case kStatusSystemError:
        // Any value not listed, for example 65535, ends a request with SYSTEM.
        default:
            return SdkError::SYSTEM;
    }
}
