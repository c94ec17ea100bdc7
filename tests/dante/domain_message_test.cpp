// The DomainMessage codec: the bytes of every message the program builds, the reader's checks
// of lengths and offsets, and the fuzz entry replayed over mutated messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dante/domain/domain_message_types.h"
#include "tests/fuzz_mutations.h"

// The fuzz test below requires a result above 0 for each built seed and exactly 2 for the message
// holding two blocks. Results for mutated inputs are not checked.
int FuzzDomainMessage(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// "00 18 ..." -> bytes; spaces and '|' separate, nothing else is allowed.
Bytes Hex(const std::string& text) {
    Bytes out;
    std::string digits;
    // Any character that is not a hex digit is skipped before pairing, so spaces, '|' and any
    // other separator all vanish.
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    // Digits are taken in pairs, high digit first: "0018" gives 0x00 then 0x18. An odd last digit
    // has no partner and is dropped.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Header of a request from an unset source to the Domain Manager.
const char* kToManager = "0018 0001 1000 02 08 | 08 40 FFFFFFFF 0000 | 08 41 00000000 0000";
// These are the same sixteen bytes as kDomainIdHex below; the expected messages splice in that
// text form wherever the builders write these bytes.
const std::uint8_t kDomainId[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                    0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
const char* kDomainIdHex = "10111213 14151617 18191A1B 1C1D1E1F";

// Only destination and sequence are set, so kind and source keep their defaults. kToManager shows
// those defaults as kind 02 and a source option 0x41 of zeros.
DomainAddressing ToManager(std::uint16_t sequence) {
    DomainAddressing a;
    a.destination = kDomainManagerEndpoint;
    a.sequence = sequence;
    return a;
}

// Holds a builder's output: buffer has the full message capacity, length is what the builder
// reports, and bytes() copies only that prefix for comparison.
struct Built {
    std::uint8_t buffer[kDomainMessageCapacity];
    std::size_t length = 0;
    Bytes bytes() const { return Bytes(buffer, buffer + length); }
};

// The one block of a built message, checked through the reader.
DomainBlock OnlyBlock(const Bytes& message, DomainMessageHead* head) {
    // Reads the header, then demands exactly one block. The second next() must return DONE, so a
    // message with a further block fails the test.
    EXPECT_EQ(ReadDomainMessageHead(message.data(), message.size(), head), SdkError::SUCCESS);
    DomainBlockCursor cursor(message.data(), message.size(), *head);
    DomainBlock block;
    EXPECT_EQ(cursor.next(&block), SdkError::SUCCESS);
    DomainBlock none;
    EXPECT_EQ(cursor.next(&none), SdkError::DONE);
    return block;
}

TEST(DomainMessageBuild, ControlMessageCarriesTheConMonMessageToTheDevice) {
    Bytes conmon = Hex("FFFF 001A 0001 0007 0102030405060708 566F726E61450000 ABCD");
    DomainAddressing a;
    a.destination = {0x0A0B0C0D, 0};
    a.sequence = 3;
    Built m;
    ASSERT_EQ(BuildDomainControlMessage(m.buffer, sizeof(m.buffer), a, conmon.data(),
                                        static_cast<std::uint16_t>(conmon.size()), &m.length),
              SdkError::SUCCESS);
    // The block reads as length 0x34 (52), type 0x2002, a 4-byte sequence-and-status part, a
    // 12-byte fixed part, sequence 3 and status 0. The fixed part gives 26 data bytes at block
    // offset 0x18 (12 + 12). The data is padded with two zeros to 28, so 12 + 12 + 28 = 52. The
    // destination node sits in option 0x40.
    EXPECT_EQ(m.bytes(), Hex("0018 0001 1000 02 08 | 08 40 0A0B0C0D 0000 | 08 41 00000000 0000"
                             "0034 2002 0004 000C 0003 0000 | 001A 0018 0000 0000 00000000"
                             "FFFF 001A 0001 0007 0102030405060708 566F726E61450000 ABCD 0000"));
}

TEST(DomainMessageBuild, RegisterSubscribeAndAnnouncement) {
    Built m;
    DomainRegisterFields reg;
    reg.channelType = 2;
    reg.index = 1;
    std::memcpy(reg.domainId, kDomainId, 16);
    ASSERT_EQ(BuildDomainRegister(m.buffer, sizeof(m.buffer), ToManager(7), reg, &m.length),
              SdkError::SUCCESS);
    // Block length 0x2C is the 12-byte block head plus a 32-byte fixed part. channelType 2 and
    // index 1 lie in its first eight bytes, followed by the domain ID.
    EXPECT_EQ(m.bytes(), Hex(std::string(kToManager) + "002C 2010 0004 0020 0007 0000" +
                             "0001 0002 0001 0000" + kDomainIdHex + "00000001 00000000"));

    DomainSubscribeFields sub;
    sub.channelType = 2;
    sub.deviceName = "TKM1-A";
    std::memcpy(sub.domainId, kDomainId, 16);
    sub.localAddress = 0xC0A80102;  // 192.168.1.2
    ASSERT_EQ(BuildDomainSubscribe(m.buffer, sizeof(m.buffer), ToManager(8), sub, &m.length),
              SdkError::SUCCESS);
    // The fixed part is 0x24 (36) bytes, so the name sits at block offset 0x30 = 12 + 36, an
    // offset the fixed part records. "TKM1-A" is six bytes; two zeros end and pad it to 8, giving
    // 48 + 8 = 56 = 0x38.
    EXPECT_EQ(m.bytes(), Hex(std::string(kToManager) + "0038 2011 0004 0024 0008 0000" +
                             "0060 0001 0002 0000 0030 0000" + kDomainIdHex +
                             "C0A80102 00000000 | 544B4D312D41 0000"));

    ASSERT_EQ(
        BuildDomainAnnouncement(m.buffer, sizeof(m.buffer), ToManager(9), kDomainId, &m.length),
        SdkError::SUCCESS);
    // Twenty-eight bytes: the 12-byte block head plus the 16-byte domain ID, which is the whole
    // fixed part.
    EXPECT_EQ(m.bytes(),
              Hex(std::string(kToManager) + "001C 2012 0004 0010 0009 0000" + kDomainIdHex));
    // No domain (all 0xFF) is announced as sixteen zero bytes.
    std::uint8_t none[16];
    std::memset(none, 0xFF, sizeof(none));
    ASSERT_EQ(BuildDomainAnnouncement(m.buffer, sizeof(m.buffer), ToManager(9), none, &m.length),
              SdkError::SUCCESS);
    EXPECT_EQ(m.bytes(), Hex(std::string(kToManager) + "001C 2012 0004 0010 0009 0000" +
                             "00000000 00000000 00000000 00000000"));
}

TEST(DomainMessageBuild, BrowseSubscribeAndCancel) {
    Built m;
    DomainBrowseSubscribeFields f;
    std::memcpy(f.domainId, kDomainId, 16);
    f.requestId = 0x00020001;
    f.filterFlags = kBrowseFilterName;
    f.deviceName = "TKM1-A";
    ASSERT_EQ(BuildDomainBrowseSubscribe(m.buffer, sizeof(m.buffer), ToManager(4), f, &m.length),
              SdkError::SUCCESS);
    // With only the name filter, the flags read 0002. The name offset 0x2C (12 + 32) points just
    // behind the fixed part, and the vendor offset stays 0.
    EXPECT_EQ(m.bytes(),
              Hex(std::string(kToManager) + "0034 2009 0004 0020 0004 0000" + kDomainIdHex +
                  "00020001 0000 0002 002C 0000 0000 0000" + "544B4D312D41 0000"));

    // The device browse's form: vendor filter and the field at 30.
    f.filterFlags = kBrowseFilterVendor | kBrowseFilterField30;
    // The vendor filter is exactly eight bytes, padded with zeros, and is written whole.
    std::memcpy(f.vendorFilter, "VornaE\0\0", 8);
    f.field30 = 1;
    ASSERT_EQ(BuildDomainBrowseSubscribe(m.buffer, sizeof(m.buffer), ToManager(4), f, &m.length),
              SdkError::SUCCESS);
    // The flags now read 0005. The name offset is 0 even though deviceName is still set, because
    // its flag is clear. The vendor filter takes offset 0x2C instead, and field30 is the last
    // fixed word.
    EXPECT_EQ(m.bytes(),
              Hex(std::string(kToManager) + "0034 2009 0004 0020 0004 0000" + kDomainIdHex +
                  "00020001 0000 0005 0000 002C 0000 0001" + "566F726E61450000"));

    ASSERT_EQ(
        BuildDomainBrowseCancel(m.buffer, sizeof(m.buffer), ToManager(5), 0x00020001, &m.length),
        SdkError::SUCCESS);
    // A cancel is 16 bytes: the block head plus a 4-byte fixed part that is only the request ID.
    EXPECT_EQ(m.bytes(), Hex(std::string(kToManager) + "0010 200A 0004 0004 0005 0000 00020001"));

    f.filterFlags = kBrowseFilterName;
    // Thirty-two characters would fit the buffer easily, yet the builder refuses them as
    // INVALIDDATA rather than a buffer error.
    f.deviceName = "a name of thirty-two characters!";
    ASSERT_EQ(f.deviceName.size(), 32u);
    EXPECT_EQ(BuildDomainBrowseSubscribe(m.buffer, sizeof(m.buffer), ToManager(4), f, &m.length),
              SdkError::INVALIDDATA);
}

TEST(DomainMessageBuild, ResponseGoesBackCrosswiseWithTheSameTypeAndSequence) {
    Built request;
    DomainCarriedMessage carried;
    Bytes conmon(24, 0x5A);
    carried.data = conmon.data();
    carried.dataLength = 24;
    carried.channelType = 2;
    carried.deviceName = "TKM1-A";
    DomainAddressing a;
    a.destination = {0x01020304, 0x0002};
    a.source = {0x0A0B0C0D, 0};
    a.sequence = 5;
    ASSERT_EQ(BuildDomainCarriedMessage(request.buffer, sizeof(request.buffer),
                                        kDomainChannelMessage, a, carried, &request.length),
              SdkError::SUCCESS);
    DomainMessageHead head;
    const Bytes received = request.bytes();
    DomainBlock block = OnlyBlock(received, &head);
    DomainCarriedMessage read;
    ASSERT_EQ(ReadDomainCarriedMessage(block, &read), SdkError::SUCCESS);
    EXPECT_EQ(read.channelType, 2);
    EXPECT_EQ(read.deviceName, "TKM1-A");
    EXPECT_EQ(Bytes(read.data, read.data + read.dataLength), conmon);

    Built answer;
    ASSERT_EQ(
        BuildDomainResponse(answer.buffer, sizeof(answer.buffer), head, block, 0, &answer.length),
        SdkError::SUCCESS);
    // The response swaps the request's endpoints (destination 0A0B0C0D, source 01020304:0002) and
    // turns kind 02 into 03. It keeps type 0x2003 and sequence 5, carries status 0 and has no
    // fixed part, so its block is 12 bytes.
    EXPECT_EQ(answer.bytes(), Hex("0018 0001 1000 03 08 | 08 40 0A0B0C0D 0000 | 08 41 01020304 0002"
                                  "000C 2003 0004 0000 0005 0000"));
}

TEST(DomainMessageBuild, MessagesThatDoNotFitFail) {
    Built m;
    DomainAddressing a;
    // Header 24, block head 12, fixed part 12: 1452 bytes of data fill the buffer exactly.
    Bytes big(kDomainMessageCapacity - 48, 0);
    EXPECT_EQ(BuildDomainControlMessage(m.buffer, sizeof(m.buffer), a, big.data(),
                                        static_cast<std::uint16_t>(big.size()), &m.length),
              SdkError::SUCCESS);
    EXPECT_EQ(m.length, kDomainMessageCapacity);
    // Now 1453 data bytes need 1501, one over capacity; the builder fails with NOMEMORY and
    // reports length 0.
    big.push_back(0);
    EXPECT_EQ(BuildDomainControlMessage(m.buffer, sizeof(m.buffer), a, big.data(),
                                        static_cast<std::uint16_t>(big.size()), &m.length),
              SdkError::NOMEMORY);
    EXPECT_EQ(m.length, 0u);
    // A subscribe whose device name no longer fits says so differently.
    std::string name(kDomainMessageCapacity, 'n');
    DomainSubscribeFields sub;
    sub.deviceName = name;
    // With a full-size buffer the fixed part fits but the name does not, giving NOBUFS. The
    // 40-byte buffer below is short of the 72 bytes (24 + 12 + 36) a subscribe needs before any
    // name, which fails as NOMEMORY.
    EXPECT_EQ(BuildDomainSubscribe(m.buffer, sizeof(m.buffer), a, sub, &m.length),
              SdkError::NOBUFS);
    EXPECT_EQ(BuildDomainSubscribe(m.buffer, 40, a, sub, &m.length), SdkError::NOMEMORY);
}

TEST(DomainMessageRead, SubscriptionRecordRoundTripAndShortBlock) {
    DomainSubscriptionRecord r;
    r.slot = 96;
    r.channelType = 2;
    r.value4 = 0x1234;
    r.deviceName = "TKM1-A";
    r.value24 = 0x5678;
    r.processId = 0x0102;
    std::memcpy(r.deviceId, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    // This flag marks byte44 as holding a value; the reader returns it as flags 1.
    r.flags = kDomainRecordByte44Valid;
    r.byte44 = 0x44;
    Built m;
    DomainAddressing a = ToManager(2);
    a.kind = kDomainKindResponse;
    ASSERT_EQ(BuildDomainSubscriptionRecord(m.buffer, sizeof(m.buffer), kDomainSubscribe, a, r,
                                            &m.length),
              SdkError::SUCCESS);
    DomainMessageHead head;
    const Bytes bytes = m.bytes();
    DomainBlock block = OnlyBlock(bytes, &head);
    DomainSubscriptionRecord read;
    ASSERT_EQ(ReadDomainSubscriptionRecord(block, &read), SdkError::SUCCESS);
    EXPECT_EQ(read.slot, 96);
    EXPECT_EQ(read.value4, 0x1234);
    EXPECT_EQ(read.deviceName, "TKM1-A");
    EXPECT_EQ(read.value24, 0x5678);
    EXPECT_EQ(read.processId, 0x0102);
    EXPECT_EQ(std::memcmp(read.deviceId, r.deviceId, 8), 0);
    EXPECT_EQ(read.flags, 1u);
    EXPECT_EQ(read.byte44, 0x44);

    // The same block cut to a 44-byte fixed part (56 bytes) cannot be a record.
    Bytes cut = Hex(std::string(kToManager) + "0038 2013 0004 002C 0001 0000");
    // Block length 0x38 = 12 + 44, and the 44 zero bytes fill the fixed part. The cursor therefore
    // accepts the block, and only the record reader refuses it.
    cut.resize(cut.size() + 44, 0);
    block = OnlyBlock(cut, &head);
    EXPECT_EQ(ReadDomainSubscriptionRecord(block, &read), SdkError::INVALIDDATA);
}

// Each case: a whole message and what the reader makes of it.
struct Malformed {
    const char* what;
    std::string hex;
    SdkError head;   // ReadDomainMessageHead
    SdkError block;  // the first next() of the cursor (when the head reads)
};

TEST(DomainMessageRead, EveryLengthAndOffsetIsChecked) {
    const std::string ok = kToManager;
    // The first seven cases fail at the header, so their block result is never consulted. The
    // other six parse the header and fail at the first block, including a head with version 0002,
    // which reads but whose block does not. Example: the option running past the header starts at
    // 8 with length 0x0C, so it would end at 20, past the 16-byte header.
    const Malformed cases[] = {
        {"header shorter than 8", "0004 0001 1000 02 00", SdkError::INVALIDDATA, SdkError::SUCCESS},
        {"header longer than the bytes", "0020 0001 1000 02 00", SdkError::INVALIDDATA,
         SdkError::SUCCESS},
        {"header length not a multiple of 4", "000A 0001 1000 02 00 0000", SdkError::INVALIDDATA,
         SdkError::SUCCESS},
        {"option offset inside the fixed header", "0010 0001 1000 02 04 08 40 0000 0000 0000",
         SdkError::INVALIDDATA, SdkError::SUCCESS},
        {"option running past the header", "0010 0001 1000 02 08 0C 40 FFFFFFFF 0000",
         SdkError::INVALIDDATA, SdkError::SUCCESS},
        {"option length not a multiple of 4", "0010 0001 1000 02 08 06 40 FFFFFFFF",
         SdkError::INVALIDDATA, SdkError::SUCCESS},
        {"endpoint option too short to hold an address", "0010 0001 1000 02 08 04 40 0000 00000000",
         SdkError::INVALIDDATA, SdkError::SUCCESS},
        {"another format version",
         "0018 0002 1000 02 08 | 08 40 FFFFFFFF 0000 | 08 41 0000 0000 "
         "0000 000C 2012 0004 0000 0001 0000",
         SdkError::SUCCESS, SdkError::INVALIDDATA},
        {"block shorter than its head", ok + "0008 2012 0004 0000", SdkError::SUCCESS,
         SdkError::INVALIDDATA},
        {"block longer than the message", ok + "0020 2012 0004 0000 0001 0000", SdkError::SUCCESS,
         SdkError::INVALIDDATA},
        {"fixed part longer than the block", ok + "000C 2012 0004 0010 0001 0000",
         SdkError::SUCCESS, SdkError::INVALIDDATA},
        {"sequence and status length other than 4", ok + "000C 2012 0008 0000 0001 0000",
         SdkError::SUCCESS, SdkError::INVALIDDATA},
        {"trailing bytes that hold no block", ok + "0000 0000", SdkError::SUCCESS,
         SdkError::INVALIDDATA},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes m = Hex(c.hex);
        DomainMessageHead head;
        ASSERT_EQ(ReadDomainMessageHead(m.data(), m.size(), &head), c.head);
        if (c.head != SdkError::SUCCESS) continue;
        DomainBlockCursor cursor(m.data(), m.size(), head);
        DomainBlock block;
        EXPECT_EQ(cursor.next(&block), c.block);
    }
}

TEST(DomainMessageRead, ItemsMustLieBehindTheFixedPartInsideTheBlock) {
    // A 36-byte channel message: data offset at fixed+2, name offset at fixed+6, and twelve
    // bytes of items at block offsets 0x18 to 0x23.
    const char* items = "41424300 00000000 00000000";  // "ABC", then zeros
    struct {
        const char* what;
        const char* fixed;
        const char* items;
        SdkError result;
    } cases[] = {
        {"data and name in place", "0004 0018 0002 0018 00000000", items, SdkError::SUCCESS},
        {"data starting inside the fixed part", "0004 0014 0002 0000 00000000", items,
         SdkError::INVALIDDATA},
        {"data running past the block", "0010 001C 0002 0000 00000000", items,
         SdkError::INVALIDDATA},
        {"data offset 0", "0004 0000 0002 0000 00000000", items, SdkError::INVALIDDATA},
        {"name offset past the block", "0000 0018 0002 0030 00000000", items,
         SdkError::INVALIDDATA},
        {"name without terminator", "0000 0018 0002 0020 00000000", "41424300 00000000 78787878",
         SdkError::INVALIDDATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case builds the same block, 0x24 (36) bytes long with a 12-byte fixed part, so
        // data and name must lie within block offsets 24 to 35.
        const Bytes m =
            Hex(std::string(kToManager) + "0024 2003 0004 000C 0001 0000" + c.fixed + c.items);
        DomainMessageHead head;
        DomainBlock block = OnlyBlock(m, &head);
        DomainCarriedMessage read;
        // Examples: 0x10 data bytes from 0x1C end at 44, past 36. A name at 0x20 meets 'xxxx' and
        // no zero before the block ends. The first case shows that data and name may share the
        // same bytes.
        EXPECT_EQ(ReadDomainCarriedMessage(block, &read), c.result);
    }
}

TEST(DomainMessageRead, StatusesMapToResults) {
    const std::pair<std::uint16_t, SdkError> plain[] = {
        {0, SdkError::SUCCESS}, {1, SdkError::FAULT},       {2, SdkError::NOTSUPPORTED},
        {3, SdkError::VERSION}, {4, SdkError::INVALIDDATA}, {5, SdkError::INVALIDDATA},
        {6, SdkError::POLICY},  {7, SdkError::FAULT},       {0xFFFF, SdkError::FAULT}};
    // Unknown statuses, 7 and 0xFFFF, fall to FAULT, while 4 and 5 both map to INVALIDDATA.
    for (auto [status, result] : plain) EXPECT_EQ(DomainStatusToSdkError(status), result) << status;
    const std::pair<std::uint16_t, SdkError> refusal[] = {
        {1, SdkError::SYSTEM}, {2, SdkError::INVALIDPARAMETER}, {3, SdkError::INVALIDPARAMETER},
        {4, SdkError::SYSTEM}, {5, SdkError::INVALIDDATA},      {6, SdkError::POLICY}};
    // A browse refusal uses its own table, so code 1 maps to SYSTEM here but to FAULT above.
    for (auto [status, result] : refusal)
        EXPECT_EQ(DomainBrowseRefusalToSdkError(status), result) << status;
}

TEST(DomainMessageFuzz, MutatedMessagesNeverReadOutside) {
    std::vector<FuzzBytes> seeds;
    Built m;
    DomainSubscribeFields sub;
    sub.deviceName = "TKM1-A";
    EXPECT_EQ(BuildDomainSubscribe(m.buffer, sizeof(m.buffer), ToManager(1), sub, &m.length),
              SdkError::SUCCESS);
    seeds.push_back(m.bytes());
    DomainSubscriptionRecord r;
    r.slot = 1;
    r.deviceName = "TKM1-A";
    EXPECT_EQ(BuildDomainSubscriptionRecord(m.buffer, sizeof(m.buffer), kDomainSubscriptionUpdate,
                                            ToManager(1), r, &m.length),
              SdkError::SUCCESS);
    seeds.push_back(m.bytes());
    DomainBrowseSubscribeFields browse;
    // All three filter flags are set so that this seed carries each of the browse's optional
    // items.
    browse.filterFlags = kBrowseFilterName | kBrowseFilterVendor | kBrowseFilterField30;
    browse.deviceName = "TKM1-A";
    EXPECT_EQ(
        BuildDomainBrowseSubscribe(m.buffer, sizeof(m.buffer), ToManager(1), browse, &m.length),
        SdkError::SUCCESS);
    seeds.push_back(m.bytes());
    DomainCarriedMessage carried;
    Bytes conmon(30, 0x11);
    carried.data = conmon.data();
    carried.dataLength = 30;
    carried.deviceName = "TKM1-A";
    EXPECT_EQ(BuildDomainCarriedMessage(m.buffer, sizeof(m.buffer), kDomainChannelMessage,
                                        ToManager(1), carried, &m.length),
              SdkError::SUCCESS);
    // Two blocks in one message: the channel message followed by a register.
    Bytes two = m.bytes();
    DomainRegisterFields reg;
    EXPECT_EQ(BuildDomainRegister(m.buffer, sizeof(m.buffer), ToManager(2), reg, &m.length),
              SdkError::SUCCESS);
    // Appending the register's bytes from kDomainHeaderSize onward adds only its block behind the
    // channel message, giving one header over two blocks.
    two.insert(two.end(), m.buffer + kDomainHeaderSize, m.buffer + m.length);
    seeds.push_back(two);
    for (const FuzzBytes& seed : seeds) EXPECT_GT(FuzzDomainMessage(seed.data(), seed.size()), 0);
    // The two-block seed must yield exactly 2.
    EXPECT_EQ(FuzzDomainMessage(two.data(), two.size()), 2);
    const std::size_t runs = ReplayMutations(
        seeds, 3000, [](const FuzzBytes& b) { FuzzDomainMessage(b.data(), b.size()); });
    // With four seeds and 3000 passed as the count, the total number of runs must exceed 12000.
    EXPECT_GT(runs, 12000u);
}

}  // namespace
