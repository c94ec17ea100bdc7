// The message types of a ConMon client's domain route: control and channel messages, register,
// subscribe, subscription records and the domain announcement.
#include <cstring>

#include "dante/domain/domain_message_types.h"

namespace {

// Opens the message and its one block with the addressing's kind, route, sequence and status. The
// builder is returned by value for the caller to fill in and finish.
DomainMessageBuilder Begin(std::uint8_t* buffer, std::size_t capacity, std::uint16_t type,
                           const DomainAddressing& a, std::uint16_t fixedLength) {
    DomainMessageBuilder b(buffer, capacity);
    b.start(a.kind, a.destination, a.source);
    b.beginBlock(type, a.sequence, a.status, fixedLength);
    return b;
}

// A block of `type` whose fixed part is at least `fixedLength` bytes.
SdkError CheckFixed(const DomainBlock& block, std::uint16_t fixedLength) {
    // Only the fixed part's length is compared here; the block's type is not looked at.
    return block.fixedLength >= fixedLength ? SdkError::SUCCESS : SdkError::INVALIDDATA;
}

}  // namespace

// Fixed part: data length at 0, data offset at 2, channel type at 4, device name offset at 6, and
// a 32-bit value at 8. The data and name are added as items behind the fixed part. An empty name
// is written as offset 0.
SdkError BuildDomainCarriedMessage(std::uint8_t* buffer, std::size_t capacity, std::uint16_t type,
                                   const DomainAddressing& a, const DomainCarriedMessage& m,
                                   std::size_t* length) {
    DomainMessageBuilder b = Begin(buffer, capacity, type, a, kDomainCarriedFixedSize);
    b.fixed16(0, m.dataLength);
    b.fixed16(2, m.data != nullptr ? b.addBytes(m.data, m.dataLength) : 0);
    b.fixed16(4, m.channelType);
    b.fixed16(6, m.deviceName.empty() ? 0 : b.addString(m.deviceName));
    b.fixed32(8, m.value8);
    return b.finish(length);
}

// A control message is a carried message holding only the ConMon bytes; channel type, name and
// value keep their defaults.
SdkError BuildDomainControlMessage(std::uint8_t* buffer, std::size_t capacity,
                                   const DomainAddressing& a, const std::uint8_t* conmonMessage,
                                   std::uint16_t conmonLength, std::size_t* length) {
    DomainCarriedMessage m;
    m.data = conmonMessage;
    m.dataLength = conmonLength;
    return BuildDomainCarriedMessage(buffer, capacity, kDomainControlMessage, a, m, length);
}

SdkError ReadDomainCarriedMessage(const DomainBlock& block, DomainCarriedMessage* out) {
    *out = DomainCarriedMessage{};
    // Besides the fixed length, the block's total length must cover the head plus the whole fixed
    // part.
    if (block.length < kDomainBlockHeadSize + kDomainCarriedFixedSize ||
        CheckFixed(block, kDomainCarriedFixedSize) != SdkError::SUCCESS)
        return SdkError::INVALIDDATA;
    ByteReader f = block.fixed();
    out->dataLength = f.be16(0);
    out->channelType = f.be16(4);
    out->value8 = f.be32(8);
    // Any failure to place the data inside the block is reported as INVALIDDATA.
    SdkError e = DomainBlockBytes(block, f.be16(2), out->dataLength, &out->data);
    if (e != SdkError::SUCCESS) return SdkError::INVALIDDATA;
    e = DomainBlockString(block, f.be16(6), &out->deviceName);
    // A block with no device name (NOTFOUND) still reads successfully; other string failures pass
    // through.
    return e == SdkError::NOTFOUND ? SdkError::SUCCESS : e;
}

SdkError BuildDomainRegister(std::uint8_t* buffer, std::size_t capacity, const DomainAddressing& a,
                             const DomainRegisterFields& f, std::size_t* length) {
    DomainMessageBuilder b = Begin(buffer, capacity, kDomainRegister, a, kDomainRegisterFixedSize);
    // The flag is written as 1 or 0; the reader treats any nonzero value as set.
    b.fixed16(0, f.reg ? 1 : 0);
    b.fixed16(2, f.channelType);
    b.fixed16(4, f.index);
    b.fixed16(6, f.value);
    b.fixedBytes(8, f.domainId, kDomainIdSize);
    b.fixed32(24, f.value24);
    b.fixed32(28, f.vendorBroadcastValue);
    return b.finish(length);
}

SdkError ReadDomainRegister(const DomainBlock& block, DomainRegisterFields* out) {
    *out = DomainRegisterFields{};
    if (CheckFixed(block, kDomainRegisterFixedSize) != SdkError::SUCCESS)
        return SdkError::INVALIDDATA;
    ByteReader f = block.fixed();
    // Any nonzero word counts as a registration.
    out->reg = f.be16(0) != 0;
    out->channelType = f.be16(2);
    out->index = f.be16(4);
    out->value = f.be16(6);
    f.bytes(8, out->domainId, kDomainIdSize);
    out->value24 = f.be32(24);
    out->vendorBroadcastValue = f.be32(28);
    return SdkError::SUCCESS;
}

SdkError BuildDomainSubscribe(std::uint8_t* buffer, std::size_t capacity, const DomainAddressing& a,
                              const DomainSubscribeFields& f, std::size_t* length) {
    DomainMessageBuilder b =
        Begin(buffer, capacity, kDomainSubscribe, a, kDomainSubscribeFixedSize);
    // The reader below never reads this constant at offset 0, so a block with another value there
    // still reads.
    b.fixed16(0, kDomainSubscribeConstant);
    b.fixed16(2, f.subscribe ? 1 : 0);
    b.fixed16(4, f.channelType);
    b.fixed16(6, f.value);
    // Unlike the carried message and the subscription record, the name is added even when empty,
    // so its offset is never 0.
    b.fixed16(8, b.addString(f.deviceName));
    b.fixedBytes(12, f.domainId, kDomainIdSize);
    b.fixed32(28, f.localAddress);
    SdkError e = b.finish(length);
    // If finish fails and an item such as the name could not be added, the error is reported as
    // NOBUFS. This tells the caller the buffer was too small.
    return e != SdkError::SUCCESS && b.itemFailed() ? SdkError::NOBUFS : e;
}

SdkError ReadDomainSubscribe(const DomainBlock& block, DomainSubscribeFields* out) {
    *out = DomainSubscribeFields{};
    if (CheckFixed(block, kDomainSubscribeFixedSize) != SdkError::SUCCESS)
        return SdkError::INVALIDDATA;
    ByteReader f = block.fixed();
    out->subscribe = f.be16(2) != 0;
    out->channelType = f.be16(4);
    out->value = f.be16(6);
    f.bytes(12, out->domainId, kDomainIdSize);
    out->localAddress = f.be32(28);
    SdkError e = DomainBlockString(block, f.be16(8), &out->deviceName);
    // A block with no device name reads successfully with an empty name.
    return e == SdkError::NOTFOUND ? SdkError::SUCCESS : e;
}

SdkError BuildDomainSubscriptionRecord(std::uint8_t* buffer, std::size_t capacity,
                                       std::uint16_t type, const DomainAddressing& a,
                                       const DomainSubscriptionRecord& r, std::size_t* length) {
    // The caller chooses the block type; the layout is the same for every type it passes.
    DomainMessageBuilder b = Begin(buffer, capacity, type, a, kDomainSubscriptionRecordSize);
    b.fixed16(0, r.slot);
    b.fixed16(2, r.channelType);
    b.fixed16(4, r.value4);
    b.fixed16(6, r.deviceName.empty() ? 0 : b.addString(r.deviceName));
    // value24 and processId are 16-bit fields at 24 and 26, not 32-bit ones.
    b.fixed16(24, r.value24);
    b.fixed16(26, r.processId);
    b.fixedBytes(28, r.deviceId, sizeof(r.deviceId));
    b.fixed32(40, r.flags);
    // The single bytes at 44 and 45 go through fixedBytes with a length of 1.
    b.fixedBytes(44, &r.byte44, 1);
    b.fixedBytes(45, &r.byte45, 1);
    return b.finish(length);
}

SdkError ReadDomainSubscriptionRecord(const DomainBlock& block, DomainSubscriptionRecord* out) {
    *out = DomainSubscriptionRecord{};
    // As with carried messages, both the block length and the fixed length must cover the
    // 46-byte-or-larger fixed part given by kDomainSubscriptionRecordSize.
    if (block.length < kDomainBlockHeadSize + kDomainSubscriptionRecordSize ||
        CheckFixed(block, kDomainSubscriptionRecordSize) != SdkError::SUCCESS)
        return SdkError::INVALIDDATA;
    ByteReader f = block.fixed();
    out->slot = f.be16(0);
    out->channelType = f.be16(2);
    out->value4 = f.be16(4);
    out->value24 = f.be16(24);
    out->processId = f.be16(26);
    f.bytes(28, out->deviceId, sizeof(out->deviceId));
    out->flags = f.be32(40);
    out->byte44 = f.u8(44);
    out->byte45 = f.u8(45);
    SdkError e = DomainBlockString(block, f.be16(6), &out->deviceName);
    // A missing device name is accepted, matching the builder's offset 0 for an empty name.
    return e == SdkError::NOTFOUND ? SdkError::SUCCESS : e;
}

SdkError BuildDomainAnnouncement(std::uint8_t* buffer, std::size_t capacity,
                                 const DomainAddressing& a, const std::uint8_t* domainId,
                                 std::size_t* length) {
    DomainMessageBuilder b =
        Begin(buffer, capacity, kDomainAnnouncement, a, kDomainAnnouncementFixedSize);
    // An all-0xFF domain id is not written into the fixed part; any other id is copied whole.
    if (!DomainIdIsAll(domainId, 0xFF)) b.fixedBytes(0, domainId, kDomainIdSize);
    return b.finish(length);
}

SdkError ReadDomainAnnouncement(const DomainBlock& block, std::uint8_t domainId[kDomainIdSize]) {
    // The id is cleared first, so a block whose fixed part is too short yields all zeros.
    std::memset(domainId, 0, kDomainIdSize);
    if (CheckFixed(block, kDomainAnnouncementFixedSize) != SdkError::SUCCESS)
        return SdkError::INVALIDDATA;
    block.fixed().bytes(0, domainId, kDomainIdSize);
    return SdkError::SUCCESS;
}
