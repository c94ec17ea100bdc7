#include "dante/manager/manager_message.h"

namespace {

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

void EncodeManagerHeader(const ManagerHeader& header, std::uint8_t* out) {
    Put16(out + 0, header.protocol);
    Put16(out + 2, header.length);
    Put16(out + 4, header.sequence);
    Put16(out + 6, header.opcode);
    Put16(out + 8, header.status);
    Put16(out + 10, header.processId);
    for (int i = 0; i < 8; ++i)
        out[12 + i] = static_cast<std::uint8_t>(header.deviceId >> (56 - 8 * i));
}

bool DecodeManagerHeader(const std::uint8_t* data, std::size_t size, ManagerHeader* header) {
    if (size < kManagerHeaderSize) return false;
    header->protocol = Get16(data + 0);
    header->length = Get16(data + 2);
    header->sequence = Get16(data + 4);
    header->opcode = Get16(data + 6);
    header->status = Get16(data + 8);
    header->processId = Get16(data + 10);
    header->deviceId = 0;
    for (int i = 0; i < 8; ++i) header->deviceId = (header->deviceId << 8) | data[12 + i];
    return true;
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
        default:
            return SdkError::SYSTEM;
    }
}
