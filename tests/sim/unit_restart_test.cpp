// The simulated unit tells its host of every restart, with the mode it restarts into and how
// long it is away, from outside its lock.
#include <gtest/gtest.h>

#include <vector>

#include "bootloader/session/boot_command.h"
#include "unit_test_support.h"

namespace {

struct Restart {
    UnitMode into;
    std::uint32_t awayMs;
    UnitMode modeSeen;  // what the unit said when asked from inside the hook
};

TEST(UnitRestartHook, EveryRestartIsToldOnceWithItsModeAndDelay) {
    UnitConfig config;
    config.startMode = UnitMode::Application;
    config.enterBootloadDelayMs = 700;
    config.leaveBootloadDelayMs = 300;
    UnitBench bench(config);
    std::vector<Restart> told;
    bench.unit.setRestartHook([&](UnitMode into, std::uint32_t awayMs) {
        // Asking the unit here would deadlock if the hook ran under its lock.
        told.push_back({into, awayMs, bench.unit.mode(bench.clock.peek())});
    });

    // The queries of a running application restart nothing.
    EXPECT_TRUE(bench.exchange(ReadBootInfo));
    EXPECT_TRUE(bench.exchange(ReadApplicationVersion));
    EXPECT_TRUE(told.empty());

    EXPECT_EQ(bench.status(EnterBootload), 1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].into, UnitMode::Bootloader);
    EXPECT_EQ(told[0].awayMs, 700u);
    EXPECT_EQ(told[0].modeSeen, UnitMode::Restarting);
    // Asked again, it answers from its bootloader once the restart is over.
    EXPECT_TRUE(bench.exchange(ReadBootInfo));
    EXPECT_EQ(bench.unit.mode(bench.clock.peek()), UnitMode::Bootloader);
    EXPECT_EQ(bench.status(ExitBootload), 1);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].into, UnitMode::Application);
    EXPECT_EQ(told[1].awayMs, 300u);
    EXPECT_EQ(told[1].modeSeen, UnitMode::Restarting);
}

TEST(UnitRestartHook, ABootloaderWithoutAnApplicationStaysAndTellsNothing) {
    UnitConfig config;
    config.applicationVersion = kNoApplication;
    UnitBench bench(config);
    int told = 0;
    bench.unit.setRestartHook([&](UnitMode, std::uint32_t) { ++told; });
    EXPECT_EQ(bench.status(RunApplication), 1);
    EXPECT_EQ(bench.status(ExitBootload), 1);
    EXPECT_EQ(told, 0);
    EXPECT_EQ(bench.unit.mode(bench.clock.peek()), UnitMode::Bootloader);
}

}  // namespace
