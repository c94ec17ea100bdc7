// What the client reads from the local ConMon service, pinned by datagrams written out by hand
// from the message layouts (little-endian local fields, big-endian ConMon head), not made with
// the project's own builders: a builder and a decoder that share a mistake would agree with
// each other, but not with these bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "dante/conmon/conmon_message.h"
#include "dante/conmon/local_events.h"
#include "dante/conmon/local_validate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A zero-filled datagram of `size` bytes with the given bytes laid at their offsets.
Bytes Datagram(std::size_t size, std::initializer_list<std::pair<std::size_t, Bytes>> fields) {
    // Starts all zero, so any byte no field names stays zero; at() throws if a field runs past
    // `size`, so a layout slip fails the test instead of writing out of bounds.
    Bytes out(size, 0);
    for (const auto& [offset, bytes] : fields)
        for (std::size_t i = 0; i < bytes.size(); ++i) out.at(offset + i) = bytes[i];
    return out;
}

// Copies the characters without their terminator; Datagram's zero fill supplies the terminator and
// pads the rest of a fixed-size name field.
Bytes Text(const char* text) {
    return Bytes(text, text + std::char_traits<char>::length(text));
}

// Two different device ids, so a decoder that reads the host's id where the unit's belongs, or the
// other way round, fails.
const Bytes kHostId = {0x00, 0x1D, 0xC1, 0xFF, 0xFE, 0x00, 0x00, 0x01};
const Bytes kUnitId = {0x00, 0x1D, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x42};

// Connect response of a 0x1503 service: one 36-byte network record at 324; length 360.
const Bytes kConnect1503 =
    Datagram(360, {{0, {0x03, 0x15, 0x68, 0x01, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00}},
                   {10, {0x01, 0x00}},
                   {12, Text("TKM-Host")},
                   {44, Text("local.")},
                   {300, kHostId},
                   {308, {0x03, 0x02}},
                   {310, {0x01, 0x00, 0x24, 0x00, 0x44, 0x01}},
                   {316, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},
                   {324, {0x07, 0x00, 0x00, 0x00, 0x0D, 0x0C, 0x0B, 0x0A, 0x34, 0x12}},
                   {334, {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30}},
                   {340, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0}}});

// Connect response of a 0x1100 service: no capabilities, no DNS domain, no networks; length 56.
const Bytes kConnect1100 =
    Datagram(56, {{0, {0x00, 0x11, 0x38, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00}},
                  {12, Text("TKM-Host")},
                  {44, kHostId},
                  {52, {0x03, 0x02}},
                  {54, {0x00, 0x00}}});

// Bytes 0-1 and 2-3 of each header are version and length, little-endian: 03 15 reads 0x1503 and
// 68 01 reads 0x0168 = 360; 00 11 reads 0x1100 and 38 00 reads 56. Both datagrams must pass the
// generic validation before either layout is decoded.
TEST(ReceivedGolden, ConnectResponsesInBothLayouts) {
    for (const Bytes* datagram : {&kConnect1503, &kConnect1100}) {
        EXPECT_EQ(ValidateLocalMessage(datagram->data(), datagram->size()), 0);
    }

    ConnectInfo info;
    // In this layout the capability word is at 10, the name at 12, the DNS domain at 44 and the
    // host id at 300. The six bytes at 310 give count 1, record size 0x24 = 36 and offset 0x0144 =
    // 324, so the record ends at 324 + 36 = 360, the datagram length.
    ASSERT_TRUE(DecodeConnectResponse(kConnect1503.data(), kConnect1503.size(), info));
    EXPECT_EQ(info.capabilities, 1);
    EXPECT_STREQ(info.deviceName, "TKM-Host");
    EXPECT_STREQ(info.dnsDomainName, "local.");
    EXPECT_EQ(Bytes(info.identity.deviceId, info.identity.deviceId + 8), kHostId);
    // Little-endian 03 02 at 308 reads 0x0203.
    EXPECT_EQ(info.identity.processId, 0x0203);
    // The eight bytes at 316 are two little-endian words: 44 33 22 11 is 0x11223344 and 88 77 66
    // 55 is 0x55667788.
    EXPECT_EQ(info.value316, 0x11223344u);
    EXPECT_EQ(info.value320, 0x55667788u);
    ASSERT_EQ(info.networks.count, 1);
    const LocalNetwork& n = info.networks.networks[0];
    // The record from 324 holds index 7 as four bytes, 0D 0C 0B 0A as 0x0A0B0C0D at 328, 34 12 as
    // 0x1234 at 332, the MAC at 334 and five four-byte values 1 to 5 filling 340 to 359.
    EXPECT_EQ(n.interfaceIndex, 7u);
    EXPECT_EQ(n.value4, 0x0A0B0C0Du);
    EXPECT_EQ(n.value8, 0x1234);
    EXPECT_EQ(Bytes(n.mac, n.mac + 6), (Bytes{0x02, 0x00, 0x5E, 0x10, 0x20, 0x30}));
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(n.values[i], i + 1);

    ConnectInfo old;
    // The 0x1100 layout has no capability word and no DNS domain. The host id moves to 44, the
    // process id to 52 and the network count to 54, so the decoder must pick offsets by version
    // rather than reading 0x1503 positions.
    ASSERT_TRUE(DecodeConnectResponse(kConnect1100.data(), kConnect1100.size(), old));
    EXPECT_EQ(old.capabilities, 0);
    EXPECT_STREQ(old.deviceName, "TKM-Host");
    EXPECT_STREQ(old.dnsDomainName, "");
    EXPECT_EQ(Bytes(old.identity.deviceId, old.identity.deviceId + 8), kHostId);
    EXPECT_EQ(old.identity.processId, 0x0203);
    EXPECT_EQ(old.networks.count, 0);

    // The length must match the records the response announces.
    Bytes oneTooMany = kConnect1503;
    // A count of 2 needs 324 + 2 * 36 = 396 bytes against a 360-byte datagram, so the decode must
    // fail.
    oneTooMany[310] = 2;
    EXPECT_FALSE(DecodeConnectResponse(oneTooMany.data(), oneTooMany.size(), info));
    Bytes announcedButMissing = kConnect1100;
    // One announced network leaves no room for its record inside 56 bytes, so this must fail as
    // well.
    announcedButMissing[54] = 1;
    EXPECT_FALSE(
        DecodeConnectResponse(announcedButMissing.data(), announcedButMissing.size(), old));
}

TEST(ReceivedGolden, SubscriptionRecordsInBothLayouts) {
    struct Case {
        const char* what;
        Bytes datagram;
        std::uint16_t remote;
        SubscriptionRecord expected;
    };
    // Expected record of the 72-byte layout. Each valueNN field sits at the record offset in its
    // name: the record starts at 16, so value46 is read at 62.
    SubscriptionRecord full;
    full.flags = 0x03;
    full.channelType = 2;
    std::snprintf(full.deviceName, sizeof full.deviceName, "TKM1-A");
    std::copy(kUnitId.begin(), kUnitId.end(), full.identity.deviceId);
    full.identity.processId = 0x0007;
    full.value46 = 0x0102;
    full.value48 = 0x0304;
    full.value50 = 0x05;
    full.value51 = 0x06;
    for (std::uint8_t i = 0; i < 20; ++i) full.addresses[i] = static_cast<std::uint8_t>(0xA0 + i);
    // Expected record of the 48-byte layout, which ends with value46. Every later field keeps what
    // a fresh SubscriptionRecord holds, and r is compared against them, so the decoder must not
    // fill them from bytes past the record.
    SubscriptionRecord old;
    old.flags = 0x01;
    old.channelType = 2;
    std::snprintf(old.deviceName, sizeof old.deviceName, "TKM1-A");
    std::copy(kUnitId.begin(), kUnitId.end(), old.identity.deviceId);
    old.identity.processId = 0x0007;
    old.value46 = 0x0102;

    Bytes addresses;
    for (std::uint8_t i = 0; i < 20; ++i) addresses.push_back(static_cast<std::uint8_t>(0xA0 + i));
    // Lengths are 58 00 = 88 and 3C 00 = 60. In the first case 03 00 at 16 is flags 3 and 02 00 is
    // channel type 2. The name fills 20-51 and the unit id 52-59, then come process 7, 0x0102,
    // 0x0304, 5, 6 and twenty address bytes ending at 87. In the second the record runs from 12 to
    // 60 and stops after 0x0102 at 58.
    const Case cases[] = {
        {"Subscriptions Changed, 0x1503: 72-byte record from 16",
         Datagram(88, {{0, {0x03, 0x15, 0x58, 0x00, 0x00, 0x00, 0x21, 0x05, 0x02, 0x00}},
                       {10, {0x01, 0x00, 0x01, 0x00}},
                       {16, {0x03, 0x00, 0x02, 0x00}},
                       {20, Text("TKM1-A")},
                       {52, kUnitId},
                       {60, {0x07, 0x00, 0x02, 0x01, 0x04, 0x03, 0x05, 0x06}},
                       {68, addresses}}),
         1, full},
        {"Subscribe response, 0x1000: 48-byte record from 12",
         Datagram(60, {{0, {0x00, 0x10, 0x3C, 0x00, 0x09, 0x00, 0x10, 0x03, 0x01, 0x00}},
                       {10, {0x01, 0x00}},
                       {12, {0x01, 0x00, 0x02, 0x00}},
                       {16, Text("TKM1-A")},
                       {48, kUnitId},
                       {56, {0x07, 0x00}},
                       {58, {0x02, 0x01}}}),
         1, old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ValidateLocalMessage(c.datagram.data(), c.datagram.size()), 0);
        SubscriptionList list;
        ASSERT_TRUE(DecodeSubscriptionList(c.datagram.data(), c.datagram.size(), list));
        // The announced count is the little-endian word at 10 in both layouts, the one the cut
        // copy below changes.
        ASSERT_EQ(list.count, 1);
        EXPECT_EQ(list.remote, c.remote);
        SubscriptionRecord r;
        ASSERT_TRUE(DecodeSubscriptionRecord(c.datagram.data(), c.datagram.size(), list, 0, r));
        const SubscriptionRecord& e = c.expected;
        EXPECT_EQ(r.flags, e.flags);
        EXPECT_EQ(r.channelType, e.channelType);
        EXPECT_STREQ(r.deviceName, e.deviceName);
        // Identity is compared as a whole: device id and process id together.
        EXPECT_TRUE(r.identity == e.identity);
        EXPECT_EQ(r.value46, e.value46);
        EXPECT_EQ(r.value48, e.value48);
        EXPECT_EQ(r.value50, e.value50);
        EXPECT_EQ(r.value51, e.value51);
        EXPECT_EQ(Bytes(r.addresses, r.addresses + 20), Bytes(e.addresses, e.addresses + 20));

        // One record short of what the count announces.
        Bytes cut = c.datagram;
        // Count 2 needs 16 + 2 * 72 = 160 of 88 bytes, or 12 + 2 * 48 = 108 of 60, so the list
        // decoder must refuse both.
        cut[10] = 2;
        EXPECT_FALSE(DecodeSubscriptionList(cut.data(), cut.size(), list));
    }
}

// The ConMon message both events carry: code 0xFFFF, 28 bytes, sequence 5, from the unit
// (process 7), vendor "VornaE", a 4-byte body.
const Bytes kConMonHead = {0xFF, 0xFF, 0x00, 0x1C, 0x00, 0x05, 0x00, 0x07, 0x00, 0x1D, 0xC1, 0x00,
                           0x00, 0x00, 0x00, 0x42, 'V',  'o',  'r',  'n',  'a',  'E',  0x00, 0x00};
// The four-byte body follows the 24-byte head, which makes the 28 bytes that the head's big-endian
// length 00 1C announces.
const Bytes kBody = {0xDE, 0xAD, 0xBE, 0xEF};

// The plain message has channel type 2 at 10, index 1 at 12 and origin 2 at 15, with the ConMon
// message from 16. The named one puts a 32-byte source name at 16-47, and its origin reads 0.
// Either way 44 - 16 = 76 - 48 = 28 bytes remain for the message.
TEST(ReceivedGolden, ChannelMessagesPlainAndNamed) {
    struct Case {
        const char* what;
        Bytes datagram;
        std::size_t messageAt;
        bool named;
        std::uint8_t origin;
        const char* source;
    };
    const Case cases[] = {
        {"Channel Message: origin at 15, ConMon message at 16",
         Datagram(44, {{0, {0x03, 0x15, 0x2C, 0x00, 0x00, 0x00, 0x10, 0x05, 0x02, 0x00}},
                       {10, {0x02, 0x00, 0x01, 0x00, 0x00, 0x02}},
                       {16, kConMonHead},
                       {40, kBody}}),
         16, false, 2, ""},
        {"Named Channel Message: name at 16, ConMon message at 48",
         Datagram(76, {{0, {0x03, 0x15, 0x4C, 0x00, 0x00, 0x00, 0x11, 0x05, 0x02, 0x00}},
                       {10, {0x02, 0x00, 0x01, 0x00}},
                       {16, Text("TKM1-A")},
                       {48, kConMonHead},
                       {72, kBody}}),
         48, true, 0, "TKM1-A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ValidateLocalMessage(c.datagram.data(), c.datagram.size()), 0);
        ChannelMessageEvent event;
        ASSERT_TRUE(DecodeChannelMessageEvent(c.datagram.data(), c.datagram.size(), event));
        EXPECT_EQ(event.channelType, 2);
        EXPECT_EQ(event.index, 1);
        EXPECT_EQ(event.named, c.named);
        EXPECT_EQ(event.origin, c.origin);
        EXPECT_STREQ(event.sourceName, c.source);
        // The event points into the datagram instead of holding a copy, so the datagram must
        // outlive the event.
        EXPECT_EQ(event.message, c.datagram.data() + c.messageAt);
        EXPECT_EQ(event.messageSize, 28u);

        ConMonHead head;
        // Unlike the local fields, the head is big-endian: FF FF is code 0xFFFF, 00 1C is length
        // 28, 00 05 is sequence 5 and 00 07 is process 7, followed by the eight-byte unit id and
        // eight vendor bytes.
        ASSERT_TRUE(DecodeConMonHead(event.message, event.messageSize, head));
        EXPECT_EQ(head.code, 0xFFFF);
        EXPECT_EQ(head.length, 28);
        EXPECT_EQ(head.sequence, 5);
        EXPECT_EQ(Bytes(head.source.deviceId, head.source.deviceId + 8), kUnitId);
        EXPECT_EQ(head.source.processId, 7);
        EXPECT_EQ(Bytes(head.vendorId, head.vendorId + 8),
                  (Bytes{'V', 'o', 'r', 'n', 'a', 'E', 0, 0}));
        // Message bytes 24 to 27 are the body, directly after the 24-byte head.
        EXPECT_EQ(Bytes(event.message + 24, event.message + 28), kBody);
    }
}

}  // namespace
