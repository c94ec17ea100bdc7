#pragma once

#include <cstddef>
#include <cstdint>

#include "dante/conmon/local_message.h"

// The requests a client sends to the local ConMon service. Builders write into a buffer of
// kLocalBufferSize bytes with sequence number 0 (assigned when the request is sent) and return
// the length, or 0 when the arguments cannot form the request. Decoders are for the service
// side; they check every offset and return false on a short or malformed request.

struct DeliveryTimeout {
    std::uint32_t seconds = 0;
    std::uint32_t microseconds = 0;
};

// NULL, Disconnect and CLEAR_REMOTE carry nothing but the header.
std::uint16_t BuildHeaderOnlyRequest(std::uint8_t* buffer, std::uint16_t version,
                                     std::uint16_t opcode);

// `automatic` sets the field that newer services read (10 = automatic, 0 = manual).
std::uint16_t BuildConnectRequest(std::uint8_t* buffer, std::uint16_t version, const char* name,
                                  bool automatic);

// Register or Deregister (`opcode`); `value` is 0 except for metering.
std::uint16_t BuildRegisterRequest(std::uint8_t* buffer, std::uint16_t version,
                                   std::uint16_t opcode, std::uint16_t channelType,
                                   std::uint16_t index, std::uint16_t value);

// Subscribe or Unsubscribe (`opcode`). The name must fit its 32-byte field with terminator;
// a longer one would address another device, so it gives 0.
std::uint16_t BuildSubscribeRequest(std::uint8_t* buffer, std::uint16_t version,
                                    std::uint16_t opcode, std::uint16_t channelType,
                                    std::uint16_t value, const char* name);

// Send Message by device name: the ConMon message head carries only code, length and vendor
// id; the service fills the sender's sequence number and identity.
std::uint16_t BuildSendMessageRequest(std::uint8_t* buffer, std::uint16_t version,
                                      const DeliveryTimeout* timeout, const char* destination,
                                      std::uint16_t code, const std::uint8_t* vendorId,
                                      const std::uint8_t* body, std::uint16_t bodyLength);

struct ConnectRequest {
    char name[kLocalNameField + 1] = {};
    bool hasAutomaticField = false;
    std::uint16_t automatic = 0;
};
bool DecodeConnectRequest(const std::uint8_t* data, std::size_t size, ConnectRequest& out);

struct RegisterRequest {
    std::uint16_t channelType = 0;
    std::uint16_t index = 0;
    std::uint16_t value = 0;
};
bool DecodeRegisterRequest(const std::uint8_t* data, std::size_t size, RegisterRequest& out);

struct SubscribeRequest {
    std::uint16_t channelType = 0;
    std::uint16_t value = 0;
    char name[kLocalNameField + 1] = {};
};
bool DecodeSubscribeRequest(const std::uint8_t* data, std::size_t size, SubscribeRequest& out);

struct SendMessageRequest {
    std::uint16_t mode = 0;
    DeliveryTimeout timeout;
    char destination[kLocalNameField + 1] = {};
    const std::uint8_t* message = nullptr;  // the embedded ConMon message, inside the datagram
    std::size_t messageSize = 0;            // bytes from `message` to the end of the datagram
};
bool DecodeSendMessageRequest(const std::uint8_t* data, std::size_t size, SendMessageRequest& out);
