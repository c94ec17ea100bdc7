// The device record of the Domain Manager's device updates: what the simulated Domain Manager
// writes, the program reads back; damaged records are refused without reading past them.
#include "dante/domain/device_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "tests/fuzz_mutations.h"

// Fuzz entry point driven by the mutation replay below; its return value is ignored there.
int FuzzDeviceRecord(const std::uint8_t* data, std::size_t size);

namespace {

// Port and TXT in slot 1 are the ones the reader later finds for the conmon service. Slot 0
// carries TXT only, and slot 2 is left empty.
DeviceRecordFields Unit() {
    DeviceRecordFields fields;
    fields.node = 0x0A000102;
    fields.name = "TKM1-Stage";
    fields.host = "TKM1-Stage.local";
    fields.services = kDeviceServiceConmon | kDeviceServiceMedia;
    fields.port[1] = 8800;
    fields.txt[1] = DeviceTxt({"mf=VornaE", "model=_0000000000000008", "process=2560"});
    fields.txt[0] = DeviceTxt({"arcp_vers=2.7.0"});
    return fields;
}

// A whole block: the 12-byte head (device update, fixed part 12), then the body.
std::vector<std::uint8_t> Block(std::uint32_t requestId, std::uint16_t flags,
                                const DeviceRecordFields* record) {
    // Big enough for one block; trimmed to the written size at the end.
    std::vector<std::uint8_t> bytes(1500);
    ByteWriter w(bytes.data(), bytes.size());
    // Written as 0 first and patched once the body's size is known.
    w.putBe16(0);  // block length, below
    w.putBe16(0x200B);
    w.putBe16(4);
    // The fixed-part length that the "fixed part shorter than 12" damage case overwrites at byte
    // 6.
    w.putBe16(kDeviceUpdateFixedLength);
    w.putBe16(7);
    w.putBe16(0);
    EncodeDeviceUpdateBody(w, requestId, flags, record);
    EXPECT_TRUE(w.ok());
    // Writes the final block length back into the first two bytes.
    w.setBe16(0, static_cast<std::uint16_t>(w.size()));
    bytes.resize(w.size());
    return bytes;
}

TEST(DeviceRecord, WhatIsWrittenReadsBack) {
    const DeviceRecordFields fields = Unit();
    const std::vector<std::uint8_t> block = Block(0x00050003, 0, &fields);
    // The written block comes out as a multiple of four bytes.
    EXPECT_EQ(block.size() % 4, 0u);
    DeviceUpdate u;
    ASSERT_TRUE(DecodeDeviceUpdate(block.data(), block.size(), &u));
    EXPECT_EQ(u.requestId, 0x00050003u);
    EXPECT_FALSE(u.ended());
    ASSERT_TRUE(u.hasRecord);
    EXPECT_EQ(u.record.node, fields.node);
    EXPECT_EQ(u.record.name, "TKM1-Stage");
    EXPECT_EQ(u.record.host, "TKM1-Stage.local");
    EXPECT_TRUE(u.record.has(kDeviceServiceConmon));
    EXPECT_FALSE(u.record.has(kDeviceServiceVia));
    const DeviceRecord::Service& conmon =
        u.record.service[DeviceRecord::slot(kDeviceServiceConmon)];
    EXPECT_EQ(conmon.port, 8800);
    EXPECT_EQ(std::string(conmon.txt.begin(), conmon.txt.end()), fields.txt[1]);
    // Slot 0's TXT length survives the round trip, and slot 2, which was given none, reads back
    // empty.
    EXPECT_EQ(u.record.service[0].txt.size(), fields.txt[0].size());
    EXPECT_TRUE(u.record.service[2].txt.empty());
}

TEST(DeviceRecord, EndedSubscriptionNeedsNoRecordOthersDo) {
    DeviceUpdate u;
    std::vector<std::uint8_t> ended = Block(9, kDeviceUpdateEnded, nullptr);
    ASSERT_TRUE(DecodeDeviceUpdate(ended.data(), ended.size(), &u));
    EXPECT_TRUE(u.ended());
    EXPECT_FALSE(u.hasRecord);
    std::vector<std::uint8_t> bare = Block(9, 0, nullptr);
    // A block with neither the ended flag nor a record has nothing to read and is refused.
    EXPECT_FALSE(DecodeDeviceUpdate(bare.data(), bare.size(), &u));
    // A record without services (the device is gone) is a record all the same.
    DeviceRecordFields gone;
    gone.name = "TKM1-Stage";
    std::vector<std::uint8_t> removal = Block(9, 0, &gone);
    ASSERT_TRUE(DecodeDeviceUpdate(removal.data(), removal.size(), &u));
    // A record whose services are 0 still decodes, with hasRecord set.
    EXPECT_EQ(u.record.services, 0);
}

TEST(DeviceRecord, DamagedBlocksAreRefused) {
    const DeviceRecordFields fields = Unit();
    const std::vector<std::uint8_t> good = Block(1, 0, &fields);
    const std::size_t rec = 24;  // where the record starts in the block
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    } cases[] = {
        {"fixed part shorter than 12", [](auto& b) { PutBe16(&b[6], 8); }},
        {"record beyond the block", [](auto& b) { PutBe16(&b[20], 0x400); }},
        {"record inside the fixed part", [](auto& b) { PutBe16(&b[18], 16); }},
        {"name offset beyond the record", [&](auto& b) { PutBe16(&b[rec + 6], 0x3FF); }},
        {"name offset inside the fixed part", [&](auto& b) { PutBe16(&b[rec + 6], 4); }},
        {"name without terminator",
         [&](auto& b) {
             // Cuts the block at 70 bytes and sets the record length at byte 20 to 46. The record
             // then spans bytes 24 to 70 and ends after the ten characters of "TKM1-Stage", just
             // before the name's terminator.
             b.resize(rec + 36 + 10);
             PutBe16(&b[20], 46);
         }},
        {"empty name", [&](auto& b) { b[rec + 36] = 0; }},
        {"TXT beyond the record", [&](auto& b) { PutBe16(&b[rec + 12 + 8 + 4], 0x300); }},
        {"TXT for a service not present",
         [&](auto& b) { PutBe16(&b[rec + 4], kDeviceServiceMedia); }},
        {"block cut inside the head", [](auto& b) { b.resize(10); }},
    };
    // Each case damages its own copy of the good block. Decoding must fail and must leave
    // hasRecord false.
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        DeviceUpdate u;
        EXPECT_FALSE(DecodeDeviceUpdate(bytes.data(), bytes.size(), &u)) << c.what;
        EXPECT_FALSE(u.hasRecord) << c.what;
    }
    // A name of 32 characters is refused by the writer and by the reader.
    DeviceRecordFields longName = fields;
    // Thirty-two characters leave no room inside the limit that allows 31, so the writer reports
    // failure through ok().
    longName.name = std::string(32, 'n');
    std::uint8_t buffer[256];
    ByteWriter w(buffer, sizeof buffer);
    EncodeDeviceRecord(w, longName);
    EXPECT_FALSE(w.ok());
    std::string name(32, 'x');
    // A hand-built record: a zeroed fixed part of 36 bytes, the name offset at byte 6 pointing to
    // 36, and 32 'x' bytes with no terminator. Putting a 0 at 36 + 31 makes it a valid
    // 31-character name.
    std::vector<std::uint8_t> record(36 + 36, 0);
    PutBe16(&record[6], 36);
    std::copy(name.begin(), name.end(), record.begin() + 36);
    DeviceRecord d;
    EXPECT_FALSE(DecodeDeviceRecord(record.data(), record.size(), &d));
    record[36 + 31] = 0;
    EXPECT_TRUE(DecodeDeviceRecord(record.data(), record.size(), &d));
    EXPECT_EQ(d.name.size(), 31u);
}

// Three seeds cover a device record, an ended subscription and a removal with no services. The run
// count must exceed 9000, three seeds times 3000.
TEST(DeviceRecordFuzz, MutatedBlocksStayInBounds) {
    const DeviceRecordFields fields = Unit();
    DeviceRecordFields gone;
    gone.name = "x";
    std::vector<FuzzBytes> seeds = {Block(3, 0, &fields), Block(4, kDeviceUpdateEnded, nullptr),
                                    Block(5, 0, &gone)};
    const std::size_t runs = ReplayMutations(
        seeds, 3000, [](const FuzzBytes& input) { FuzzDeviceRecord(input.data(), input.size()); });
    EXPECT_GT(runs, 9000u);
}

}  // namespace
