#pragma once

#include <cstddef>
#include <cstdint>

#include "dante/conmon/conmon_message.h"
#include "dante/conmon/local_message.h"

// The responses and events the local ConMon service sends. Decoders (client side) check every
// offset; builders (service side, and tests) write into a buffer of kLocalBufferSize bytes and
// return the length, 0 when the content does not fit.

constexpr std::size_t kMaxNetworks = 2;
constexpr std::size_t kNetworkRecordSize = 36;
constexpr std::size_t kOldNetworkRecordSize = 88;

struct LocalNetwork {
    std::uint32_t interfaceIndex = 0;
    std::uint32_t value4 = 0;
    std::uint16_t value8 = 0;
    std::uint8_t mac[6] = {};
    std::uint32_t values[5] = {};  // at 16, 20, 24, 28 and 32
    bool operator==(const LocalNetwork&) const = default;
};

struct NetworkSet {
    std::uint16_t count = 0;  // networks held, at most kMaxNetworks
    LocalNetwork networks[kMaxNetworks];
    bool operator==(const NetworkSet& other) const;
};

// What a Connect response tells the client about itself and the computer's networks.
struct ConnectInfo {
    std::uint16_t capabilities = 0;  // bit 0: the service honours the no-response flag
    char deviceName[kLocalNameField + 1] = {};
    char dnsDomainName[kLocalDnsNameField + 1] = {};
    DeviceIdentity identity;
    NetworkSet networks;
    std::uint32_t value316 = 0;
    std::uint32_t value320 = 0;
};
constexpr std::uint16_t kCapabilityNoResponse = 1;

bool DecodeConnectResponse(const std::uint8_t* data, std::size_t size, ConnectInfo& out);
// `networkCount` records are written (the service may report more than the client keeps).
std::uint16_t BuildConnectResponse(std::uint8_t* buffer, std::uint16_t version,
                                   std::uint16_t sequence, const ConnectInfo& info,
                                   const LocalNetwork* networks, std::uint16_t networkCount);

// A response that carries only its status (kind 1 for success).
std::uint16_t BuildStatusResponse(std::uint8_t* buffer, std::uint16_t version,
                                  std::uint16_t sequence, std::uint16_t opcode,
                                  std::uint16_t status);

bool DecodeNetworksChanged(const std::uint8_t* data, std::size_t size, NetworkSet& out);
std::uint16_t BuildNetworksChanged(std::uint8_t* buffer, std::uint16_t version,
                                   const LocalNetwork* networks, std::uint16_t count);

// Dante Device Name Changed (32-byte field) and DNS_DOMAIN_NAME_CHANGED (256-byte field).
bool DecodeNameEvent(const std::uint8_t* data, std::size_t size, std::size_t field, char* out);
std::uint16_t BuildNameEvent(std::uint8_t* buffer, std::uint16_t version, std::uint16_t opcode,
                             const char* name);

// Subscribe responses and Subscriptions Changed events carry a list of these.
constexpr std::uint8_t kSubscriptionHasIdentity = 0x01;
constexpr std::uint8_t kSubscriptionHasAddresses = 0x02;
constexpr std::size_t kSubscriptionAddressSize = 20;

struct SubscriptionRecord {
    std::uint8_t flags = 0;
    std::uint16_t channelType = 0;
    char deviceName[kLocalNameField + 1] = {};
    DeviceIdentity identity;
    std::uint16_t value46 = 0;
    std::uint16_t value48 = 0;
    std::uint8_t value50 = 0;
    std::uint8_t value51 = 0;
    std::uint8_t addresses[kSubscriptionAddressSize] = {};
};

struct SubscriptionList {
    std::uint16_t count = 0;
    std::uint16_t remote = 1;  // older services only report remote subscriptions
    std::size_t firstRecord = 0;
    std::size_t recordSize = 0;
};
// False when the records the count announces do not fit the datagram.
bool DecodeSubscriptionList(const std::uint8_t* data, std::size_t size, SubscriptionList& out);
// Record `index` (below the list's count) of a list checked by DecodeSubscriptionList.
bool DecodeSubscriptionRecord(const std::uint8_t* data, std::size_t size,
                              const SubscriptionList& list, std::size_t index,
                              SubscriptionRecord& out);
std::uint16_t BuildSubscriptionList(std::uint8_t* buffer, std::uint16_t version,
                                    std::uint16_t sequence, std::uint16_t opcode,
                                    std::uint16_t kind, std::uint16_t remote,
                                    const SubscriptionRecord* records, std::uint16_t count);

// Channel Message and Named Channel Message events.
struct ChannelMessageEvent {
    std::uint16_t channelType = 0;
    std::uint16_t index = 0;
    std::uint8_t origin = 0;  // low 2 bits, plain Channel Message only
    bool named = false;
    char sourceName[kLocalNameField + 1] = {};  // Named Channel Message only; may be empty
    const std::uint8_t* message = nullptr;      // the ConMon message, inside the datagram
    std::size_t messageSize = 0;                // bytes from `message` to the datagram's end
};
bool DecodeChannelMessageEvent(const std::uint8_t* data, std::size_t size,
                               ChannelMessageEvent& out);
// `sourceName` null builds a Channel Message, else a Named Channel Message.
std::uint16_t BuildChannelMessageEvent(std::uint8_t* buffer, std::uint16_t version,
                                       std::uint16_t channelType, std::uint16_t index,
                                       std::uint8_t origin, const char* sourceName,
                                       const std::uint8_t* message, std::size_t messageSize);
