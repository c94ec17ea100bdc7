#pragma once

// The fixed parts of the DomainMessage types, with a builder for each message the program (or
// the simulated Domain Manager) sends and a reader for each it receives. Builders write one
// message with one block into `buffer` (normally the router's 1500-byte buffer) and give its
// length; they fail with NOMEMORY when it does not fit. Readers check the block's fixed length
// and every item offset; a malformed block gives INVALIDDATA.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dante/domain/domain_message.h"

inline constexpr std::size_t kDomainIdSize = 16;

// Whether every byte of a domain id is `value`: all 0 is no domain, all 0xFF the ad-hoc one.
inline bool DomainIdIsAll(const std::uint8_t* id, std::uint8_t value) {
    for (std::size_t i = 0; i < kDomainIdSize; ++i)
        if (id[i] != value) return false;
    return true;
}

// Who a message goes to and comes from, and its block's sequence number and status.
struct DomainAddressing {
    std::uint8_t kind = kDomainKindRequest;
    DomainEndpoint destination;
    DomainEndpoint source;
    std::uint16_t sequence = 0;
    std::uint16_t status = 0;
};

// --- control message (0x2002) and channel message (0x2003) -----------------------------------
// Both carry a ConMonMessage (its 24-byte head and body) as a byte item. Fixed part, 12 bytes:
// data length, data offset, channel type, offset of a device name (0 = none), 4 bytes.
inline constexpr std::uint16_t kDomainCarriedFixedSize = 12;
struct DomainCarriedMessage {
    std::uint16_t channelType = 0;
    const std::uint8_t* data = nullptr;  // inside the block when read
    std::uint16_t dataLength = 0;
    std::string_view deviceName;  // the channel message's source; empty when absent
    std::uint32_t value8 = 0;
};
SdkError BuildDomainCarriedMessage(std::uint8_t* buffer, std::size_t capacity, std::uint16_t type,
                                   const DomainAddressing& a, const DomainCarriedMessage& m,
                                   std::size_t* length);
// A control message request: the ConMonMessage to a device, channel type 0, no name.
SdkError BuildDomainControlMessage(std::uint8_t* buffer, std::size_t capacity,
                                   const DomainAddressing& a, const std::uint8_t* conmonMessage,
                                   std::uint16_t conmonLength, std::size_t* length);
// INVALIDDATA for a block shorter than 24 bytes, a data item outside the block or a name
// without terminator.
SdkError ReadDomainCarriedMessage(const DomainBlock& block, DomainCarriedMessage* out);

// --- register (0x2010) -----------------------------------------------------------------------
inline constexpr std::uint16_t kDomainRegisterFixedSize = 32;
struct DomainRegisterFields {
    bool reg = true;  // false: deregister
    std::uint16_t channelType = 0;
    std::uint16_t index = 0;
    std::uint16_t value = 0;  // the metering port for metering, else 0
    std::uint8_t domainId[kDomainIdSize] = {};
    std::uint32_t value24 = 1;
    std::uint32_t vendorBroadcastValue = 0;  // at 28; only vendor_broadcast registrations
};
SdkError BuildDomainRegister(std::uint8_t* buffer, std::size_t capacity, const DomainAddressing& a,
                             const DomainRegisterFields& f, std::size_t* length);
SdkError ReadDomainRegister(const DomainBlock& block, DomainRegisterFields* out);

// --- subscribe (0x2011) ----------------------------------------------------------------------
inline constexpr std::uint16_t kDomainSubscribeFixedSize = 36;
inline constexpr std::uint16_t kDomainSubscribeConstant = 96;
struct DomainSubscribeFields {
    bool subscribe = true;  // false: unsubscribe
    std::uint16_t channelType = 0;
    std::uint16_t value = 0;
    std::string_view deviceName;
    std::uint8_t domainId[kDomainIdSize] = {};
    std::uint32_t localAddress = 0;  // IPv4, host order; written in network order
};
// NOBUFS when the message fits up to the device name but the name does not.
SdkError BuildDomainSubscribe(std::uint8_t* buffer, std::size_t capacity, const DomainAddressing& a,
                              const DomainSubscribeFields& f, std::size_t* length);
SdkError ReadDomainSubscribe(const DomainBlock& block, DomainSubscribeFields* out);

// --- subscription record: subscribe responses and subscription updates (0x2013) --------------
inline constexpr std::uint16_t kDomainSubscriptionRecordSize = 48;
inline constexpr std::uint32_t kDomainRecordByte44Valid = 0x1;
inline constexpr std::uint32_t kDomainRecordByte45Valid = 0x2;
struct DomainSubscriptionRecord {
    std::uint16_t slot = 0;  // 1-based
    std::uint16_t channelType = 0;
    std::uint16_t value4 = 0;
    std::string_view deviceName;
    std::uint16_t value24 = 0;
    std::uint16_t processId = 0;
    std::uint8_t deviceId[8] = {};
    std::uint32_t flags = 0;
    std::uint8_t byte44 = 0;
    std::uint8_t byte45 = 0;
};
SdkError BuildDomainSubscriptionRecord(std::uint8_t* buffer, std::size_t capacity,
                                       std::uint16_t type, const DomainAddressing& a,
                                       const DomainSubscriptionRecord& r, std::size_t* length);
// INVALIDDATA for a block shorter than 60 bytes or a name offset that does not hold.
SdkError ReadDomainSubscriptionRecord(const DomainBlock& block, DomainSubscriptionRecord* out);

// --- domain announcement (0x2012) ------------------------------------------------------------
inline constexpr std::uint16_t kDomainAnnouncementFixedSize = 16;
// Carries the domain identity, or 16 zero bytes when it is all 0xFF (no domain).
SdkError BuildDomainAnnouncement(std::uint8_t* buffer, std::size_t capacity,
                                 const DomainAddressing& a, const std::uint8_t* domainId,
                                 std::size_t* length);
SdkError ReadDomainAnnouncement(const DomainBlock& block, std::uint8_t domainId[kDomainIdSize]);

// --- browse subscribe (0x2009) and browse cancel (0x200A) ------------------------------------
inline constexpr std::uint16_t kDomainBrowseSubscribeFixedSize = 32;
inline constexpr std::uint16_t kDomainBrowseCancelFixedSize = 4;
inline constexpr std::uint16_t kBrowseFilterVendor = 0x1;
inline constexpr std::uint16_t kBrowseFilterName = 0x2;
inline constexpr std::uint16_t kBrowseFilterField30 = 0x4;
// Device names of a browse filter are shorter than this.
inline constexpr std::size_t kBrowseNameLimit = 32;
struct DomainBrowseSubscribeFields {
    std::uint8_t domainId[kDomainIdSize] = {};
    std::uint32_t requestId = 0;  // consumer number << 16 | the browse facility's counter
    std::uint16_t filterFlags = 0;
    std::string_view deviceName;        // with kBrowseFilterName
    std::uint8_t vendorFilter[8] = {};  // with kBrowseFilterVendor
    std::uint16_t field30 = 0;          // with kBrowseFilterField30
};
// INVALIDDATA for a device name of 32 characters or more.
SdkError BuildDomainBrowseSubscribe(std::uint8_t* buffer, std::size_t capacity,
                                    const DomainAddressing& a, const DomainBrowseSubscribeFields& f,
                                    std::size_t* length);
SdkError ReadDomainBrowseSubscribe(const DomainBlock& block, DomainBrowseSubscribeFields* out);
SdkError BuildDomainBrowseCancel(std::uint8_t* buffer, std::size_t capacity,
                                 const DomainAddressing& a, std::uint32_t requestId,
                                 std::size_t* length);
SdkError ReadDomainBrowseCancel(const DomainBlock& block, std::uint32_t* requestId);

// --- responses and their status ---------------------------------------------------------------

// The answer to a received block: kind 3, the ends taken crosswise from the received message,
// one block of the same type and sequence number with `status` and no fixed part.
SdkError BuildDomainResponse(std::uint8_t* buffer, std::size_t capacity,
                             const DomainMessageHead& received, const DomainBlock& block,
                             std::uint16_t status, std::size_t* length);

// A response's status as the completion's result: 0 SUCCESS, 2 NOTSUPPORTED, 3 VERSION,
// 4 and 5 INVALIDDATA, 6 POLICY, anything else FAULT.
SdkError DomainStatusToSdkError(std::uint16_t status);
// A browse subscription refused by the Domain Manager: 2 and 3 INVALIDPARAMETER,
// 5 INVALIDDATA, 6 POLICY, anything else SYSTEM.
SdkError DomainBrowseRefusalToSdkError(std::uint16_t status);

// Statuses the browse facility answers with.
inline constexpr std::uint16_t kDomainStatusOk = 0;
inline constexpr std::uint16_t kDomainStatusFailed = 1;
inline constexpr std::uint16_t kDomainStatusNotSupported = 2;
inline constexpr std::uint16_t kDomainStatusMalformed = 5;
