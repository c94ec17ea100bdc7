// The unit browse ends once avahi-daemon's first answers are in and no unit came for a quiet
// time, with the browse length as the upper bound; asked to, it waits the whole length.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "dante/runtime/dante_runtime.h"
#include "discovery/units/unit_browser.h"
#include "tests/cli/child_process.h"
#include "tests/discovery/dnssd_pump.h"

namespace {

using namespace std::chrono_literals;

// Stops the simulator when it goes out of scope, so a failed ASSERT that leaves the case early
// still ends the child.
struct Sim : SimProcess {
    ~Sim() { stop(); }
};

// Reset before each case and read only after run_unit_browse has returned, so each case counts
// only its own reports.
std::atomic<int> g_reports{0};

void CountReport(WindowHandle, std::uint64_t, std::uint64_t, const char16_t*) {
    ++g_reports;
}

TEST(UnitBrowseEnd, EndsAfterTheFirstAnswersAndAQuietTimeOrWaitsItOut) {
    REQUIRE_DNSSD_HARNESS();
    Sim sim;
    ASSERT_TRUE(sim.start({"--advertise", "--unit", "TKM1-A:bootloader", "--unit",
                           "TKM1-B:application", "--unit", "TKM1-C:bootloader"}));
    ASSERT_EQ(startDante(), 1);
    // The first case has a 20 s bound and the default quiet time, and is expected to end early.
    // The second passes a quiet time of 0, and the browse is then expected to run its whole 2000
    // ms.
    const struct {
        std::int64_t browseMs;
        std::int64_t quietMs;
        bool endsEarly;
    } cases[] = {{20000, kUnitBrowseQuietMs, true}, {2000, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quietMs);
        g_reports = 0;
        // Stays 0, so nothing but the browse's own rules ends it.
        std::atomic<int> stop{0};
        UnitBrowseOutcome outcome;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run_unit_browse("lo", CountReport, 0, kUnitBrowseLockWaitMs, &stop, &outcome,
                                  c.browseMs, c.quietMs),
                  0);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(outcome.endedEarly, c.endsEarly);
        // Every announced unit is reported before the browse ends, early or not.
        EXPECT_GE(g_reports.load(), 3);
        if (c.endsEarly) {
            EXPECT_GE(took, std::chrono::milliseconds(c.quietMs));
            // An early end must come well before the bound: under half of 20000 ms, so under 10 s.
            EXPECT_LT(took, std::chrono::milliseconds(c.browseMs / 2));
        } else {
            EXPECT_GE(took, std::chrono::milliseconds(c.browseMs));
        }
    }
    stopDante();
}

TEST(UnitBrowseEnd, DiscoverListsEveryUnitWhenItEndsEarly) {
    REQUIRE_DNSSD_HARNESS();
    Sim sim;
    ASSERT_TRUE(sim.start({"--advertise", "--unit", "TKM1-A:bootloader", "--unit",
                           "TKM1-B:bootloader", "--advertise-extra", "2"}));
    const auto start = std::chrono::steady_clock::now();
    // The 40000 ms process limit is above the 30 s asked for, so a browse that waited its full
    // length would still finish. It would then fail the 15 s check below instead of being cut off.
    const ProcessOutput run = RunProgram(
        REFLASHER_CLI, {"discover", "--network", "lo", "--seconds", "30", "--json"}, 40000);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(R"("device":"TKM1-A")"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"("device":"TKM1-B")"), std::string::npos) << run.out;
    EXPECT_LT(took, 15s);
}

}  // namespace
