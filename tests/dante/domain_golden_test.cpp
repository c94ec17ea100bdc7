// What the program reads from a Domain Manager, pinned by messages written out byte by byte from
// the message layouts (big-endian header, options, blocks, device records, ConMon heads), not
// made with the project's own builders: a builder and a reader that share a mistake agree with
// each other, but not with a Domain Manager we did not write. The variants are the ones such a
// Domain Manager sends: flag bits of its own in device updates, channel messages with sequence
// 0, and every refusal status.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dante/conmon/conmon_message.h"
#include "dante/domain/device_record.h"
#include "dante/domain/domain_message.h"
#include "dante/domain/domain_message_types.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Header (length 24, version 1, 0x1000, kind, options at 8) and the two options: destination
// the program (node 0x01020304, consumer 0x0102), source the Domain Manager (node 0xFFFFFFFF,
// consumer 0). Kind 2 is a request, 3 a response.
Bytes FromManager(std::uint8_t kind, const Bytes& block) {
    Bytes m = {0x00, 0x18, 0x00, 0x01, 0x10, 0x00, kind, 0x08,   // header
               0x08, 0x40, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02,   // destination
               0x08, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};  // source
    m.insert(m.end(), block.begin(), block.end());
    return m;
}

// The one block of a message, read through the program's reader.
DomainBlock OnlyBlock(const Bytes& message, DomainMessageHead* head) {
    EXPECT_EQ(ReadDomainMessageHead(message.data(), message.size(), head), SdkError::SUCCESS);
    EXPECT_EQ(head->destination, (DomainEndpoint{0x01020304, 0x0102}));
    EXPECT_EQ(head->source, (DomainEndpoint{0xFFFFFFFF, 0}));
    DomainBlockCursor cursor(message.data(), message.size(), *head);
    DomainBlock block;
    EXPECT_EQ(cursor.next(&block), SdkError::SUCCESS);
    DomainBlock none;
    EXPECT_EQ(cursor.next(&none), SdkError::DONE);
    return block;
}

// A device update (0x200B, sequence 0x21) of browse 0x01020005 with `flags` (high byte, low
// byte), carrying the device "TKM1-Hand" at node 0x0A000007 with its conmon service on port
// 8800, or no record at all.
Bytes DeviceUpdateMessage(std::uint8_t flagsHigh, std::uint8_t flagsLow, bool record) {
    const std::uint8_t length = record ? 0x48 : 0x18;  // 12 + 12 + the record's 48
    Bytes block = {0x00, length, 0x20, 0x0B, 0x00, 0x04, 0x00, 0x0C, 0x00, 0x21, 0x00, 0x00};
    const Bytes fixed = {0x01,      0x02,
                         0x00,      0x05,      // browse request id
                         flagsHigh, flagsLow,  // flags
                         0x00,      record ? std::uint8_t{0x18} : std::uint8_t{0x00},  // record at
                         0x00,      record ? std::uint8_t{0x30} : std::uint8_t{0x00},  // its length
                         0x00,      0x00};
    block.insert(block.end(), fixed.begin(), fixed.end());
    if (record) {
        const Bytes device = {
            0x0A, 0x00, 0x00, 0x07,                          // node
            0x00, 0x04,                                      // services: conmon
            0x00, 0x24,                                      // name at 36
            0x00, 0x00,                                      // no host name
            0x00, 0x00,                                      //
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // media
            0x22, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // conmon: port 8800, no TXT
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // via
            'T',  'K',  'M',  '1',  '-',  'H',  'a',  'n',  'd', 0x00, 0x00, 0x00};
        block.insert(block.end(), device.begin(), device.end());
    }
    return FromManager(2, block);
}

TEST(DomainGolden, DeviceUpdatesWithFlagBitsOfTheirOwn) {
    struct {
        std::uint8_t high, low;
        bool record;
        bool reads;
        bool ended;
    } cases[] = {
        {0x80, 0x01, true, true, false},    // bit 0x1 beside a device: still a device
        {0xFF, 0xFF, true, true, false},    // every bit
        {0x00, 0x00, true, true, false},    // none
        {0x00, 0x01, false, true, true},    // no device, bit 0x1: the browse ends
        {0x80, 0x01, false, true, true},    // other bits beside it change nothing
        {0x80, 0x00, false, false, false},  // no device and no end: nothing to read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << int(c.high) << ' ' << int(c.low) << ' ' << c.record);
        const Bytes message = DeviceUpdateMessage(c.high, c.low, c.record);
        DomainMessageHead head;
        const DomainBlock block = OnlyBlock(message, &head);
        EXPECT_EQ(head.kind, 2);
        EXPECT_EQ(block.type, 0x200B);
        EXPECT_EQ(block.sequence, 0x21);
        DeviceUpdate u;
        ASSERT_EQ(DecodeDeviceUpdate(block.bytes, block.length, &u), c.reads);
        if (!c.reads) continue;
        EXPECT_EQ(u.requestId, 0x01020005u);
        EXPECT_EQ(u.flags, c.high << 8 | c.low);
        EXPECT_EQ(u.ended(), c.ended);
        ASSERT_EQ(u.hasRecord, c.record);
        if (!c.record) continue;
        EXPECT_EQ(u.record.node, 0x0A000007u);
        EXPECT_EQ(u.record.name, "TKM1-Hand");
        EXPECT_TRUE(u.record.host.empty());
        EXPECT_TRUE(u.record.has(kDeviceServiceConmon));
        EXPECT_EQ(u.record.service[DeviceRecord::slot(kDeviceServiceConmon)].port, 8800);
    }
}

// A unit's answer as a channel message (0x2003) with sequence 0, as request and as response:
// status channel, a 28-byte ConMon message (code 0xFFFF, sequence 7, process 0x0A00, the unit's
// device id, vendor "VornaE", body DE AD BE EF) and the source name "TKM1-Hand".
TEST(DomainGolden, ChannelMessagesWithSequenceZero) {
    const Bytes block = {
        0x00, 0x40, 0x20, 0x03, 0x00, 0x04, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00,   // head, seq 0
        0x00, 0x1C, 0x00, 0x18, 0x00, 0x02, 0x00, 0x34, 0x00, 0x00, 0x00, 0x00,   // fixed part
        0xFF, 0xFF, 0x00, 0x1C, 0x00, 0x07, 0x0A, 0x00,                           // ConMon head
        0x00, 0x1D, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x42,                           //   device id
        'V',  'o',  'r',  'n',  'a',  'E',  0x00, 0x00,                           //   vendor id
        0xDE, 0xAD, 0xBE, 0xEF,                                                   // body
        'T',  'K',  'M',  '1',  '-',  'H',  'a',  'n',  'd',  0x00, 0x00, 0x00};  // name
    for (const std::uint8_t kind : {std::uint8_t{2}, std::uint8_t{3}}) {
        SCOPED_TRACE(int(kind));
        const Bytes message = FromManager(kind, block);
        DomainMessageHead head;
        const DomainBlock b = OnlyBlock(message, &head);
        EXPECT_EQ(head.kind, kind);
        EXPECT_EQ(b.type, 0x2003);
        EXPECT_EQ(b.sequence, 0);
        EXPECT_EQ(b.status, 0);
        DomainCarriedMessage m;
        ASSERT_EQ(ReadDomainCarriedMessage(b, &m), SdkError::SUCCESS);
        EXPECT_EQ(m.channelType, 2);
        EXPECT_EQ(m.deviceName, "TKM1-Hand");
        ASSERT_EQ(m.dataLength, 28);
        ConMonHead h;
        ASSERT_TRUE(DecodeConMonHead(m.data, m.dataLength, h));
        EXPECT_EQ(h.code, 0xFFFF);
        EXPECT_EQ(h.length, 28);
        EXPECT_EQ(h.sequence, 7);
        EXPECT_EQ(h.source.processId, 0x0A00);
        EXPECT_EQ(Bytes(h.source.deviceId, h.source.deviceId + 8),
                  (Bytes{0x00, 0x1D, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x42}));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.vendorId), 6), "VornaE");
        EXPECT_EQ(Bytes(m.data + 24, m.data + 28), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    }
}

// Refused browse subscriptions (0x2009) and subscriptions (0x2011): responses with a status and
// no fixed part, sequence 0x0105. A refused browse maps its status its own way.
TEST(DomainGolden, RefusedSubscriptionsWithEachStatus) {
    struct {
        std::uint8_t statusHigh, statusLow;
        SdkError browse;
        SdkError subscribe;
    } cases[] = {
        {0x00, 0x01, SdkError::SYSTEM, SdkError::FAULT},
        {0x00, 0x02, SdkError::INVALIDPARAMETER, SdkError::NOTSUPPORTED},
        {0x00, 0x03, SdkError::INVALIDPARAMETER, SdkError::VERSION},
        {0x00, 0x04, SdkError::SYSTEM, SdkError::INVALIDDATA},
        {0x00, 0x05, SdkError::INVALIDDATA, SdkError::INVALIDDATA},
        {0x00, 0x06, SdkError::POLICY, SdkError::POLICY},
        {0x00, 0x07, SdkError::SYSTEM, SdkError::FAULT},
        {0xFF, 0xFF, SdkError::SYSTEM, SdkError::FAULT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statusHigh << 8 | c.statusLow);
        const Bytes browse = FromManager(3, {0x00, 0x0C, 0x20, 0x09, 0x00, 0x04, 0x00, 0x00, 0x01,
                                             0x05, c.statusHigh, c.statusLow});
        const Bytes subscribe = FromManager(3, {0x00, 0x0C, 0x20, 0x11, 0x00, 0x04, 0x00, 0x00,
                                                0x01, 0x05, c.statusHigh, c.statusLow});
        DomainMessageHead head;
        const DomainBlock b = OnlyBlock(browse, &head);
        EXPECT_EQ(head.kind, 3);
        EXPECT_EQ(b.type, 0x2009);
        EXPECT_EQ(b.sequence, 0x0105);
        EXPECT_EQ(b.fixedLength, 0);
        EXPECT_EQ(DomainBrowseRefusalToSdkError(b.status), c.browse);
        const DomainBlock s = OnlyBlock(subscribe, &head);
        EXPECT_EQ(s.type, 0x2011);
        EXPECT_EQ(DomainStatusToSdkError(s.status), c.subscribe);
        // Without its record a refused subscription carries nothing to apply.
        DomainSubscriptionRecord record;
        EXPECT_NE(ReadDomainSubscriptionRecord(s, &record), SdkError::SUCCESS);
    }
}

}  // namespace
