/*
 * Checks the builders of local messages, ValidateLocalMessage and the decoders against exact
 * bytes. Each message starts with a 10-byte header of little-endian 16-bit fields: version at 0,
 * length at 2, sequence at 4, opcode at 6 and kind at 8, with the body from byte 10; a ConMon
 * message embedded in a body uses big-endian fields. The Validation table builds one message per
 * fault through small helpers that patch a header or a single field, and checks the exact status
 * it gets, 0 meaning accepted. The last tests decode built messages back and check ByteReader's
 * bounds.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "dante/conmon/conmon_message.h"
#include "dante/conmon/local_events.h"
#include "dante/conmon/local_requests.h"
#include "dante/conmon/local_validate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The buffer starts filled with 0xAA, so any byte the builder leaves unwritten shows in a
// comparison; the builder's return value is the length kept.
Bytes Build(const std::function<std::uint16_t(std::uint8_t*)>& build) {
    Bytes out(kLocalBufferSize, 0xAA);
    out.resize(build(out.data()));
    return out;
}

// Reads a little-endian 16-bit field, as in the local header.
std::uint16_t Le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// Reads a big-endian 16-bit field, as in an embedded ConMon message.
std::uint16_t Be16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

TEST(LocalRequests, SubscribeForFiveCharacterNameCoversTenBytesPastTheTerminator) {
    Bytes m = Build([](std::uint8_t* b) {
        return BuildSubscribeRequest(b, 0x1503, kOpSubscribe, 2, 0, "TKM1A");
    });
    // Version 0x1503 gives 30 bytes for a five-character name: 10 of header, 4 of channel type and
    // value, 6 of name and terminator, and 10 more zeros counted by the length.
    Bytes expected = {0x03, 0x15, 30,  0,   0,   0,
                      0x10, 0x03, 0,   0,  // header: version, length 30, seq 0, opcode, kind
                      2,    0,    0,   0,  // channel type 2, value 0
                      'T',  'K',  'M', '1', 'A', 0,  // name and terminator
                      0,    0,    0,   0,   0,   0,
                      0,    0,    0,   0};  // the ten bytes the length also covers
    EXPECT_EQ(m, expected);
    Bytes old = Build([](std::uint8_t* b) {
        return BuildSubscribeRequest(b, 0x1000, kOpSubscribe, 2, 0, "TKM1A");
    });
    // Under version 0x1000 the same request is 28 bytes, with the name at byte 12 instead of 14.
    EXPECT_EQ(old.size(), 23u + 5);
    EXPECT_EQ(old[12], 'T');
}

TEST(LocalRequests, SubscribeRefusesANameThatDoesNotFitItsField) {
    std::string name(32, 'x');
    std::uint8_t buffer[kLocalBufferSize];
    // The name field holds 31 characters and a terminator: 32 characters are refused with 0, and
    // 31 give 25 + 31 = 56 bytes, the same 25 fixed bytes as in the 30-byte five-character case.
    EXPECT_EQ(BuildSubscribeRequest(buffer, 0x1503, kOpSubscribe, 2, 0, name.c_str()), 0);
    EXPECT_EQ(BuildSubscribeRequest(buffer, 0x1503, kOpSubscribe, 2, 0, name.substr(1).c_str()),
              25 + 31);
}

TEST(LocalRequests, SendMessageWithTwentyByteBody) {
    std::uint8_t body[20];
    for (int i = 0; i < 20; ++i) body[i] = static_cast<std::uint8_t>(i + 1);
    const std::uint8_t vendor[8] = {'V', 'o', 'r', 'n', 'a', 'E', 0, 0};
    // The timeout's two fields, 0 and 500000, appear at bytes 12 to 20 as little-endian 32-bit
    // words, 500000 being 0x0007A120.
    DeliveryTimeout timeout{0, 500000};
    Bytes m = Build([&](std::uint8_t* b) {
        return BuildSendMessageRequest(b, 0x1503, &timeout, "TKM1-A", 0xFFFF, vendor, body, 20);
    });
    // 96 bytes: a 76-byte fixed part and the 20-byte body.
    ASSERT_EQ(m.size(), 96u);
    EXPECT_EQ(Le16(m, 2), 96);
    EXPECT_EQ(Le16(m, 6), kOpSendMessage);
    EXPECT_EQ(Le16(m, 10), 0);  // addressed by name
    EXPECT_EQ(Bytes(m.begin() + 12, m.begin() + 20), (Bytes{0, 0, 0, 0, 0x20, 0xA1, 0x07, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&m[20])), "TKM1-A");
    // The embedded message begins at 52 with a 24-byte head of code, length, twelve zero bytes and
    // the vendor bytes, so its length is 24 + 20 = 44.
    EXPECT_EQ(Be16(m, 52), 0xFFFF);  // message code
    EXPECT_EQ(Be16(m, 54), 44);      // embedded length: head + body
    EXPECT_EQ(Bytes(m.begin() + 56, m.begin() + 68),
              Bytes(12, 0));  // sequence, process id, device id: the service's
    EXPECT_EQ(Bytes(m.begin() + 68, m.begin() + 76), Bytes(vendor, vendor + 8));
    EXPECT_EQ(Bytes(m.begin() + 76, m.end()), Bytes(body, body + 20));
    EXPECT_EQ(ValidateLocalMessage(m.data(), m.size()), 0);
}

TEST(LocalRequests, ConnectAndRegisterFollowTheVersion) {
    Bytes connect = Build(
        [](std::uint8_t* b) { return BuildConnectRequest(b, 0x1503, "vendor_controller", true); });
    // Under 0x1503 a connect request is 44 bytes: the name in a 32-byte field from byte 10, then a
    // 16-bit field at 42 that holds 10 here.
    ASSERT_EQ(connect.size(), 44u);
    EXPECT_EQ(Le16(connect, 42), 10);
    EXPECT_EQ(connect[10 + 17], 0);
    Bytes older = Build(
        [](std::uint8_t* b) { return BuildConnectRequest(b, 0x1300, "vendor_controller", true); });
    // Under 0x1300 it is only the header, the 17 name characters and the terminator: 28 bytes.
    EXPECT_EQ(older.size(), 10u + 17 + 1);
    // The register request grows from 14 to 16 bytes at version 0x1100; 0x10FF still gets the
    // short form.
    EXPECT_EQ(Build([](std::uint8_t* b) {
                  return BuildRegisterRequest(b, 0x1100, kOpRegister, 2, 1, 0);
              }).size(),
              16u);
    EXPECT_EQ(Build([](std::uint8_t* b) {
                  return BuildRegisterRequest(b, 0x10FF, kOpRegister, 2, 1, 0);
              }).size(),
              14u);
    // The decoder reads the name from either layout.
    for (const Bytes* m : {&connect, &older}) {
        ConnectRequest decoded;
        ASSERT_TRUE(DecodeConnectRequest(m->data(), m->size(), decoded));
        EXPECT_STREQ(decoded.name, "vendor_controller");
    }
}

// --- validation, status by status ------------------------------------------------------------

struct ValidationCase {
    const char* name;
    std::function<Bytes()> message;
    std::uint16_t status;
};

// A zeroed message of length bytes with only the header set, sequence 1; most cases start here and
// patch single bytes.
Bytes Header(std::uint16_t version, std::uint16_t length, std::uint16_t opcode,
             std::uint16_t kind) {
    Bytes m(length, 0);
    PutLocalHeader(m.data(), version, length, 1, opcode, kind);
    return m;
}

// A Channel Message event whose embedded message declares `declared` bytes.
Bytes ChannelEvent(std::uint16_t opcode, std::size_t length, std::uint16_t declared,
                   std::uint16_t kind = kLocalEvent) {
    Bytes m = Header(0x1503, static_cast<std::uint16_t>(length), opcode, kind);
    // The embedded message starts at 16, or at 48 for the named event, with its big-endian length
    // 2 bytes further on, written only when the message is long enough to hold it. A 40-byte
    // channel event leaves 24 bytes, so a declared 24 fits and 25 is cut; the named event at 72
    // bytes leaves the same 24.
    std::size_t at = opcode == kOpNamedChannelMessage ? 48 : 16;
    if (m.size() >= at + 4) PutBe16(m.data() + at + 2, declared);
    return m;
}

Bytes ConnectResponse(std::uint16_t version, std::uint16_t networks, int lengthDelta) {
    ConnectInfo info;
    LocalNetwork net[3];
    Bytes m = Build(
        [&](std::uint8_t* b) { return BuildConnectResponse(b, version, 1, info, net, networks); });
    // A positive delta appends zero bytes, a negative one cuts, and the header length is rewritten
    // to match, so only the body's record count can disagree.
    m.resize(m.size() + lengthDelta);
    PutLe16(m.data() + 2, static_cast<std::uint16_t>(m.size()));
    return m;
}

Bytes SubscriptionListMessage(std::uint16_t version, std::uint16_t opcode, std::uint16_t kind,
                              std::uint16_t count, int lengthDelta) {
    SubscriptionRecord records[2];
    Bytes m = Build([&](std::uint8_t* b) {
        return BuildSubscriptionList(b, version, 1, opcode, kind, 1, records, 2);
    });
    // The record count at byte 10 is overwritten regardless of the two records actually built.
    PutLe16(m.data() + 10, count);
    m.resize(m.size() + lengthDelta);
    PutLe16(m.data() + 2, static_cast<std::uint16_t>(m.size()));
    return m;
}

class Validation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(Validation, GivesTheStatusOfTheFault) {
    Bytes m = GetParam().message();
    EXPECT_EQ(ValidateLocalMessage(m.data(), m.size()), GetParam().status);
}

// Each row pairs a name, a message builder and the status ValidateLocalMessage must return; the
// 9-byte first row is shorter than the header, versions 0x0FFF and 0x2000 lie outside the accepted
// range, and a kind holding an error status passes with no body checks.
const ValidationCase kValidationCases[] = {
    {"ShorterThanHeader", [] { return Bytes{0x03, 0x15, 9, 0, 0, 0, 0, 0, 1}; }, kLocalInvalidSize},
    {"VersionBelowRange", [] { return Header(0x0FFF, 10, kOpNull, 1); }, kLocalInvalidVersion},
    {"VersionAboveRange", [] { return Header(0x2000, 10, kOpNull, 1); }, kLocalInvalidVersion},
    {"LengthOneLessThanDatagram",
     [] {
         // Header length 10 against an 11-byte datagram; the next row has 11 against 10, so the
         // two must agree exactly.
         Bytes m = Header(0x1503, 11, kOpNull, 1);
         PutLe16(m.data() + 2, 10);
         return m;
     },
     kLocalInvalidSize},
    {"LengthOneMoreThanDatagram",
     [] {
         Bytes m = Header(0x1503, 10, kOpNull, 1);
         PutLe16(m.data() + 2, 11);
         return m;
     },
     kLocalInvalidSize},
    {"ErrorStatusSkipsFurtherChecks",
     [] { return Header(0x1503, 10, kOpConnect, kLocalInvalidSize); }, 0},
    {"KindFFFPasses", [] { return Header(0x1503, 10, kOpRegister, 0x0FFF); }, 0},
    {"NullResponse", [] { return Header(0x1503, 10, kOpNull, 1); }, 0},
    {"UnknownOpcode", [] { return Header(0x1503, 10, 0x0777, 1); }, kLocalNotSupported},
    {"ConnectEvent", [] { return Header(0x1503, 10, kOpConnect, kLocalEvent); },
     kLocalInvalidStatus},
    {"ConnectRequestNameUnterminated",
     [] {
         // All 32 bytes of the name field, 10 to 42, are non-zero, so the name has no terminator.
         Bytes m = Header(0x1503, 44, kOpConnect, 0);
         std::fill(m.begin() + 10, m.begin() + 42, 'n');
         return m;
     },
     kLocalInvalidData},
    {"ConnectResponseTwoNetworks", [] { return ConnectResponse(0x1503, 2, 0); }, 0},
    {"ConnectResponseTooShort",
     [] {
         // A connect response needs at least 324 bytes, the fixed part before its network records,
         // so 323 is one short.
         Bytes m = Header(0x1503, 323, kOpConnect, 1);
         return m;
     },
     kLocalInvalidSize},
    {"ConnectResponseLengthNotRecords", [] { return ConnectResponse(0x1503, 2, 4); },
     kLocalInvalidData},
    {"OldConnectResponse", [] { return ConnectResponse(0x1100, 1, 0); }, 0},
    {"OldConnectResponseShort", [] { return Header(0x1100, 55, kOpConnect, 1); },
     kLocalInvalidSize},
    {"OldConnectResponseCountMismatch", [] { return ConnectResponse(0x1100, 1, 88); },
     kLocalInvalidData},
    {"DeviceNameChangedLength41", [] { return Header(0x1503, 41, kOpDanteDeviceNameChanged, 2); },
     kLocalInvalidSize},
    {"DeviceNameChangedLength42", [] { return Header(0x1503, 42, kOpDanteDeviceNameChanged, 2); },
     0},
    {"RegisterRequestShort", [] { return Header(0x1503, 15, kOpRegister, 0); }, kLocalInvalidSize},
    {"RegisterRequestType9",
     [] {
         // A register request needs 16 bytes; 9 at byte 10 is refused as data, as is 2 at byte 12
         // in the next row.
         Bytes m = Header(0x1503, 16, kOpRegister, 0);
         m[10] = 9;
         return m;
     },
     kLocalInvalidData},
    {"RegisterRequestIndex2",
     [] {
         Bytes m = Header(0x1503, 16, kOpRegister, 0);
         m[12] = 2;
         return m;
     },
     kLocalInvalidData},
    {"RegisterEvent", [] { return Header(0x1503, 16, kOpDeregister, 2); }, kLocalInvalidStatus},
    {"SubscribeRequestType0", [] { return Header(0x1503, 30, kOpSubscribe, 0); },
     kLocalInvalidData},
    {"SubscribeResponseRecordsFit",
     [] { return SubscriptionListMessage(0x1503, kOpSubscribe, 1, 2, 0); }, 0},
    {"SubscribeResponseRecordsCut",
     [] { return SubscriptionListMessage(0x1503, kOpSubscribe, 1, 2, -1); }, kLocalInvalidSize},
    {"OldSubscribeResponseRecordsCut",
     [] { return SubscriptionListMessage(0x1000, kOpSubscribe, 1, 2, -1); }, kLocalInvalidSize},
    {"SubscriptionsChangedNotEvent",
     [] { return SubscriptionListMessage(0x1503, kOpSubscriptionsChanged, 1, 2, 0); },
     kLocalInvalidStatus},
    {"SubscriptionsChangedCountTooHigh",
     [] { return SubscriptionListMessage(0x1503, kOpSubscriptionsChanged, 2, 3, 0); },
     kLocalInvalidSize},
    {"SendMessageShort", [] { return Header(0x1503, 35, kOpSendMessage, 0); }, kLocalInvalidSize},
    {"SendMessageMode9",
     [] {
         // A 76-byte send request whose fields are all zero except mode 9 at byte 10, which is
         // refused as data.
         Bytes m = Header(0x1503, 76, kOpSendMessage, 0);
         m[10] = 9;
         return m;
     },
     kLocalInvalidData},
    {"SendMessageEmbeddedTooLong",
     [] {
         // The embedded message at 52 has room for 24 bytes in a 76-byte request, so a declared
         // length of 25 runs past the datagram.
         Bytes m = Header(0x1503, 76, kOpSendMessage, 0);
         PutBe16(m.data() + 54, 25);
         return m;
     },
     kLocalInvalidData},
    {"IndexedSendMode0", [] { return Header(0x1503, 40, kOpSendMessageIndexed, 0); },
     kLocalInvalidData},
    {"NetworksChangedNotEvent", [] { return Header(0x1503, 16, kOpNetworksChanged, 1); },
     kLocalInvalidStatus},
    {"NetworksChangedCountMismatch",
     [] {
         // Every body byte is zero, yet 36 bytes follow the first 16, and validation refuses that
         // as data.
         Bytes m = Header(0x1503, 16 + 36, kOpNetworksChanged, 2);
         return m;
     },
     kLocalInvalidData},
    {"DnsNameChangedShort", [] { return Header(0x1503, 265, kOpDnsDomainNameChanged, 2); },
     kLocalInvalidSize},
    {"ChannelMessageNotEvent", [] { return ChannelEvent(kOpChannelMessage, 40, 24, 1); },
     kLocalInvalidStatus},
    {"ChannelMessageShort", [] { return ChannelEvent(kOpChannelMessage, 39, 23); },
     kLocalInvalidSize},
    {"ChannelMessageEmbeddedCut", [] { return ChannelEvent(kOpChannelMessage, 40, 25); },
     kLocalInvalidData},
    {"ChannelMessageFits", [] { return ChannelEvent(kOpChannelMessage, 40, 24); }, 0},
    {"NamedChannelMessageShort", [] { return ChannelEvent(kOpNamedChannelMessage, 71, 23); },
     kLocalInvalidSize},
    {"NamedChannelMessageEmbeddedCut", [] { return ChannelEvent(kOpNamedChannelMessage, 72, 25); },
     kLocalInvalidData},
    {"LegacyMeteringCount",
     [] {
         // 44 bytes, 20 plus three blocks of 8; setting both byte 14 and byte 16 to 1 is accepted,
         // while the next row sets only byte 14 and is refused as data.
         Bytes m = Header(0x1503, 20 + 8 * 3, kOpLegacyMeteringAddresses, 2);
         m[14] = 1;
         m[16] = 1;
         return m;
     },
     0},
    {"LegacyMeteringCountMismatch",
     [] {
         Bytes m = Header(0x1503, 20 + 8 * 3, kOpLegacyMeteringAddresses, 2);
         m[14] = 1;
         return m;
     },
     kLocalInvalidData},
};

// The case name becomes the test's suffix, so each name must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Statuses, Validation, ::testing::ValuesIn(kValidationCases),
                         [](const auto& row) { return std::string(row.param.name); });

// --- decoders -------------------------------------------------------------------------------

TEST(LocalEvents, ConnectResponseKeepsTwoNetworksInEitherVersion) {
    // Three networks are built, and every version decodes only the first two.
    for (std::uint16_t version : {0x1503, 0x1300, 0x1100}) {
        ConnectInfo info;
        std::strcpy(info.deviceName, "host-pc");
        std::strcpy(info.dnsDomainName, "studio.local.");
        info.identity = DeviceIdentity{{1, 2, 3, 4, 5, 6, 7, 8}, 0x4242};
        info.capabilities = 1;
        LocalNetwork nets[3];
        for (int i = 0; i < 3; ++i) {
            nets[i].interfaceIndex = 10 + i;
            nets[i].mac[5] = static_cast<std::uint8_t>(i);
        }
        Bytes m = Build(
            [&](std::uint8_t* b) { return BuildConnectResponse(b, version, 7, info, nets, 3); });
        ASSERT_EQ(ValidateLocalMessage(m.data(), m.size()), 0) << std::hex << version;
        ConnectInfo decoded;
        ASSERT_TRUE(DecodeConnectResponse(m.data(), m.size(), decoded));
        EXPECT_STREQ(decoded.deviceName, "host-pc");
        EXPECT_EQ(decoded.identity, info.identity);
        ASSERT_EQ(decoded.networks.count, 2);
        EXPECT_EQ(decoded.networks.networks[1].interfaceIndex, 11u);
        EXPECT_EQ(decoded.networks.networks[1].mac[5], 1);
        // Versions below 0x1200 carry no DNS domain name, so it decodes as empty.
        EXPECT_STREQ(decoded.dnsDomainName, version >= 0x1200 ? "studio.local." : "");
    }
}

TEST(LocalEvents, NetworkRecordsSmallerThanTheirFieldsAreSkipped) {
    ConnectInfo info;
    LocalNetwork nets[1];
    Bytes m =
        Build([&](std::uint8_t* b) { return BuildConnectResponse(b, 0x1503, 7, info, nets, 1); });
    // The record size at byte 312 becomes 35 and the message is cut to the fixed 324 bytes plus
    // one such record; it still validates, but the decoder skips a record too small for its fields
    // and keeps none.
    PutLe16(m.data() + 312, 35);  // record size
    m.resize(324 + 35);
    PutLe16(m.data() + 2, static_cast<std::uint16_t>(m.size()));
    ASSERT_EQ(ValidateLocalMessage(m.data(), m.size()), 0);
    ConnectInfo decoded;
    ASSERT_TRUE(DecodeConnectResponse(m.data(), m.size(), decoded));
    EXPECT_EQ(decoded.networks.count, 0);
}

TEST(LocalEvents, SubscriptionRecordsRoundTripInEitherLayout) {
    for (std::uint16_t version : {0x1503, 0x1000}) {
        SubscriptionRecord in[2];
        in[0].flags = kSubscriptionHasIdentity;
        in[0].channelType = 2;
        std::strcpy(in[0].deviceName, "TKM1-A");
        in[0].identity = DeviceIdentity{{9, 8, 7, 6, 5, 4, 3, 2}, 0x0102};
        std::strcpy(in[1].deviceName, "TKM1-B");
        Bytes m = Build([&](std::uint8_t* b) {
            return BuildSubscriptionList(b, version, 3, kOpSubscribe, 1, 1, in, 2);
        });
        ASSERT_EQ(ValidateLocalMessage(m.data(), m.size()), 0);
        SubscriptionList list;
        // The list decode reads the count; records are then decoded one at a time by index.
        ASSERT_TRUE(DecodeSubscriptionList(m.data(), m.size(), list));
        ASSERT_EQ(list.count, 2);
        SubscriptionRecord out;
        ASSERT_TRUE(DecodeSubscriptionRecord(m.data(), m.size(), list, 0, out));
        EXPECT_STREQ(out.deviceName, "TKM1-A");
        EXPECT_EQ(out.identity, in[0].identity);
        EXPECT_EQ(out.flags, kSubscriptionHasIdentity);
        // Index 2 is past the two records and is refused.
        EXPECT_FALSE(DecodeSubscriptionRecord(m.data(), m.size(), list, 2, out));
    }
}

TEST(ByteReader, ReadsPastTheEndGiveZeroAndMarkFailure) {
    const std::uint8_t data[3] = {1, 2, 3};
    ByteReader in(data, sizeof(data));
    // Bytes 1 and 2 read little-endian give 0x0302.
    EXPECT_EQ(in.le16(1), 0x0302);
    EXPECT_TRUE(in.ok());
    // Offset 2 needs bytes 2 and 3 of a 3-byte buffer, so the read gives 0 and ok() turns false.
    EXPECT_EQ(in.le16(2), 0);
    EXPECT_FALSE(in.ok());
    ByteReader far(data, sizeof(data));
    EXPECT_EQ(far.be32(SIZE_MAX - 1), 0u);  // no wrap-around of offset + count
    EXPECT_FALSE(far.ok());
}

}  // namespace
