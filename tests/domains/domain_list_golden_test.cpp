// A domain list as a Domain Manager sends it, written out byte by byte from its layout (not made
// with the simulator's builder), read by the program's reader: one domain carries its access
// mask and value as one block, the other as a length with two offsets, and their extra flags
// say local DNS-SD and the Domain Manager are both in use, or local DNS-SD alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domains/handler/domain_list.h"
#include "domains/handler/domain_list_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes laid at their offsets in a zero-filled payload of 180 bytes: the leading block (8
// bytes), then the list message of 172 bytes at 8. Offsets inside the message count from its
// first byte; `At` turns them into payload offsets.
constexpr std::size_t kMessageAt = 8;
constexpr std::size_t At(std::size_t messageOffset) {
    return kMessageAt + messageOffset;
}

Bytes GoldenList() {
    Bytes p(180, 0);
    auto put = [&p](std::size_t at, const Bytes& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) p.at(at + i) = bytes[i];
    };
    auto text = [&put](std::size_t at, const std::string& s) {
        put(at, Bytes(s.begin(), s.end()));  // the zero after it is already there
    };
    put(0, {0x00, 0x08, 0x00, 0x01});                   // leading block: length 8, type 1
    put(At(0), {0x00, 0xAC, 0x80, 0x04,                 // message: length 172, opcode
                0x00, 0x00, 0x00, 0xA4});               //   body at 8 + 0, length 164
    put(At(8), {0x00, 0x01, 0x00, 0x10, 0, 0, 0, 0});   // body: index present, at 16
    put(At(16), {0x00, 0x02, 0x00, 0x18, 0x00, 0x50});  // index: 2 entries, at 24 and 80

    // Entry 1 at 24: id, name, number, level, one access block, extra flags.
    put(At(24), {0x04, 0x2F});
    put(At(26), {0xD0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01});
    put(At(24 + 18), {0x00, 0x88});  // name at 136
    put(At(24 + 20), {0x00, 0x01});  // number 1
    put(At(24 + 22), {0x00, 0x00});  // level 0
    put(At(24 + 40), {0x00, 0x90});  // access block at 144
    put(At(24 + 52), {0x00, 0x05});  // extra flags 0x1 | 0x4
    // Entry 2 at 80: id, name, number, level, access length and two offsets, extra flags.
    put(At(80), {0x05, 0xCF});
    put(At(82), {0xD0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02});
    put(At(80 + 18), {0x00, 0x9C});                          // name at 156
    put(At(80 + 20), {0x00, 0x02});                          // number 2
    put(At(80 + 22), {0x00, 0x00});                          // level 0
    put(At(80 + 42), {0x00, 0x01, 0x00, 0xA4, 0x00, 0xA8});  // 1 byte, mask at 164, value at 168
    put(At(80 + 52), {0x00, 0x01});                          // extra flags 0x1

    text(At(136), "Block");
    put(At(144), {0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});  // n, mask, value
    text(At(156), "Offsets");
    put(At(164), {0x02});  // mask byte
    put(At(168), {0x02});  // value byte
    return p;
}

TEST(DomainListGolden, BothFormsOfAccessBlockAndTheExtraFlags) {
    const Bytes payload = GoldenList();
    dante_domain_list list;
    const DomainListRead read = domain_list_read(payload.data(), payload.size(), true, &list);
    ASSERT_EQ(read.fault, DomainListFault::None) << SdkErrorName(read.error);
    EXPECT_FALSE(read.partial);
    EXPECT_FALSE(read.cutShort);
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(list.items[0].number, 0xFFFF);  // the ad-hoc domain first

    const dante_domain& block = list.items[1];
    EXPECT_STREQ(block.name, "Block");
    EXPECT_EQ(block.number, 1);
    EXPECT_EQ(block.id[0], 0xD0);
    EXPECT_EQ(block.id[15], 0x01);
    // One block sets the first byte of mask and value and clears the rest: bit 0, and bit 1 from
    // value bit 0.
    EXPECT_EQ(block.access, 0x3u);
    EXPECT_EQ(block.flags, 0x3u);  // local DNS-SD and the Domain Manager

    const dante_domain& offsets = list.items[2];
    EXPECT_STREQ(offsets.name, "Offsets");
    EXPECT_EQ(offsets.number, 2);
    // Length and offsets set the first byte and leave the rest at their default (mask bits 8 to
    // 27 set, values 0): bit 0, and bit 2 from value bit 1.
    EXPECT_EQ(offsets.access, 0x5u);
    EXPECT_EQ(offsets.flags, 0x1u);  // local DNS-SD alone
    domain_list_free(&list);
}

}  // namespace
