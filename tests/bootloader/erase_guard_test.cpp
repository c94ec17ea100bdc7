// An update erases a unit only when it can then program it: a unit that runs its application,
// an image without data, and an image whose blocks do not fit the route are all refused before
// EraseApplication goes out.
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "bootloader/sequence/update_sequence.h"
#include "sequence_fixture.h"

namespace {

// An Intel HEX text of `records` data records of `dataBytes` bytes of `fill` each, then EOF.
std::string HexImage(int records, int dataBytes, unsigned fill = 0) {
    std::string text;
    for (int r = 0; r < records; ++r) {
        // Addresses step by 0x200, so neither address byte is one the framing escapes.
        const unsigned address = 0x2000u + 0x200u * static_cast<unsigned>(r);
        unsigned sum = static_cast<unsigned>(dataBytes) + (address >> 8) + (address & 0xFF) +
                       fill * static_cast<unsigned>(dataBytes);
        char head[16];
        std::snprintf(head, sizeof head, ":%02X%04X00", dataBytes, address);
        text += head;
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", fill & 0xFF);
        for (int i = 0; i < dataBytes; ++i) text += byte;
        char check[8];
        std::snprintf(check, sizeof check, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += check;
    }
    return text + ":00000001FF\n";
}

struct GuardCase {
    const char* name;
    std::string image;  // empty: the release's own
    UnitMode startMode;
    std::size_t routeLimit;  // of the link to the unit
    UpdateStep step;         // Unnamed: the update succeeds
};
void PrintTo(const GuardCase& c, std::ostream* out) {
    *out << c.name;
}

class EraseGuard : public SequenceFixture, public testing::WithParamInterface<GuardCase> {
  protected:
    void TearDown() override {
        // Every other test runs with the release's image.
        ASSERT_TRUE(ApplicationImage.LoadHex("APPLICATION"));
        SequenceFixture::TearDown();
    }
};

TEST_P(EraseGuard, RefusesBeforeTheEraseWhatCouldNotBeProgrammed) {
    const GuardCase& c = GetParam();
    if (!c.image.empty()) {
        ASSERT_TRUE(ApplicationImage.LoadFromMemory(
            reinterpret_cast<const unsigned char*>(c.image.data()), c.image.size()));
    }
    UnitConfig config;
    config.startMode = c.startMode;
    startUnit(config);
    link->largestMessage = c.routeLimit;
    GlobalRequest.window = window;
    GlobalRequest.transport = transport();
    const std::uint32_t start = clock.peek();
    bootload_thread(&GlobalRequest);

    const auto codes = commandsReceived();
    const bool erased = std::count(codes.begin(), codes.end(), EraseApplication) +
                            std::count(codes.begin(), codes.end(), Sequenced(EraseApplication)) >
                        0;
    const auto outcomes = OutcomeIds(recorder->reports());
    if (c.step == UpdateStep::Unnamed) {
        EXPECT_EQ(outcomes, std::vector<std::uint32_t>{UM_UPDATE_SUCCEEDED});
        EXPECT_TRUE(unit->programmingComplete());
        return;
    }
    ASSERT_EQ(outcomes, std::vector<std::uint32_t>{UM_UPDATE_FAILED});
    EXPECT_EQ(recorder->reports().back().wParam, static_cast<std::uintptr_t>(c.step));
    EXPECT_FALSE(erased);
    EXPECT_EQ(unit->stats().erases, 0u);
    // Nothing but the identity read went out, and the failure came at once, not after the
    // erase's budget of 5 x 10 s.
    EXPECT_EQ(codes.front(), ReadBootInfo);
    EXPECT_LT(clock.peek() - start, 2000u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EraseGuard,
    testing::Values(
        GuardCase{"ReleaseOnTheConMonRoute", "", UnitMode::Bootloader, 1436, UpdateStep::Unnamed},
        GuardCase{"UnitInItsApplication", "", UnitMode::Application, 1436,
                  UpdateStep::NotInBootloader},
        GuardCase{"EndOfFileRecordAlone", ":00000001FF\n", UnitMode::Bootloader, 1436,
                  UpdateStep::NoImageData},
        // Eight records of 200 bytes: a block longer than any route carries.
        GuardCase{"BlockTooLargeForConMon", HexImage(9, 200), UnitMode::Bootloader, 1436,
                  UpdateStep::BlockTooLarge},
        // Eight records of 160 bytes fit the ConMon route but not the domain route's 1308.
        GuardCase{"BlockFitsConMon", HexImage(9, 160), UnitMode::Bootloader, 1436,
                  UpdateStep::Unnamed},
        GuardCase{"BlockTooLargeForTheDomainRoute", HexImage(9, 160), UnitMode::Bootloader, 1308,
                  UpdateStep::BlockTooLarge},
        // Eight records of 100 bytes fit the ConMon route as they stand (about 840 bytes) ...
        GuardCase{"PlainBytesFit", HexImage(9, 100), UnitMode::Bootloader, 1436,
                  UpdateStep::Unnamed},
        // ... but not once every data byte is a frame marker the framing must escape (each
        // goes out as two bytes: about 1,640).
        GuardCase{"EscapedMarkersDoNotFit", HexImage(9, 100, kFrameEscape), UnitMode::Bootloader,
                  1436, UpdateStep::BlockTooLarge},
        GuardCase{"EscapedStartMarkersDoNotFit", HexImage(9, 100, kFrameStart),
                  UnitMode::Bootloader, 1436, UpdateStep::BlockTooLarge}),
    [](const testing::TestParamInfo<GuardCase>& row) { return std::string(row.param.name); });

}  // namespace
