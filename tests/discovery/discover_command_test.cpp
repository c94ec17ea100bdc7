// reflasher-cli discover and the unit browser under it, against units that reflasher-sim
// announces through the harness's avahi-daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "dante/runtime/dante_runtime.h"
#include "discovery/browse/browse_log.h"
#include "discovery/units/unit_browser.h"
#include "discovery/units/unit_list.h"
#include "messages/message_queue.h"
#include "messages/window_message_ids.h"
#include "tests/cli/child_process.h"
#include "tests/discovery/dnssd_pump.h"

namespace {

// Stops its simulator when it goes out of scope, including when a failed ASSERT leaves the test
// early.
struct Sim : SimProcess {
    ~Sim() { stop(); }
};

TEST(DiscoverCommand, ListsTheUnitsOfTheModelOnTheChosenNetworkOnly) {
    REQUIRE_DNSSD_HARNESS();
    Sim sim;
    // Two units of the build's model, plus two extra units of other models.
    ASSERT_TRUE(sim.start({"--advertise", "--unit", "TKM1-Demo:bootloader", "--unit",
                           "TKM1-Second:bootloader", "--advertise-extra", "2"}));
    const ProcessOutput run = RunProgram(
        REFLASHER_CLI, {"discover", "--network", "lo", "--seconds", "2", "--json"}, 20000);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Without --versions nothing was asked: every unit's member is there, and null.
    EXPECT_NE(run.out.find(R"({"event":"unit","schema":1,"device":"TKM1-Demo","manufacturer":)"
                           R"("VornaE","model":8,"mode":null,"bootloader_version":null,)"
                           R"("application_version":null,"release_version":"1.2","compared":)"
                           R"(null,"unit_model":null,"this_model":null,"message":null})"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(R"("device":"TKM1-Second")"), std::string::npos) << run.out;
    // The extra units are of other models: announced, browsed, not listed.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;

    // --versions asks each listed unit through the local ConMon service, as query does.
    const ProcessOutput versions = RunProgram(REFLASHER_CLI,
                                              {"discover", "--network", "lo", "--seconds", "2",
                                               "--json", "--versions", "--conmon-port", sim.port()},
                                              30000);
    // The simulator's port is passed as the ConMon port, so the version queries go to the
    // simulator.
    EXPECT_EQ(versions.exitCode, 0) << versions.err;
    EXPECT_NE(versions.out.find(R"("device":"TKM1-Demo","manufacturer":"VornaE","model":8,)"
                                R"("mode":"bootloader","bootloader_version":"1.0",)"),
              std::string::npos)
        << versions.out;
    // Compared with the release, and who answers under the name.
    EXPECT_NE(versions.out.find(R"("application_version":"1.0","release_version":"1.2",)"
                                R"("compared":"older","unit_model":"TKM-1","this_model":true,)"
                                R"("message":null})"),
              std::string::npos)
        << versions.out;

    // Refusal cases: each exits with its code, names the reason on stderr and prints nothing on
    // stdout. "LO" is refused although "lo" exists, so interface names are matched by case. A zero
    // --seconds exits with 2, unlike the other two cases.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } refused[] = {
        {{"discover", "--seconds", "1"}, 1, "no network chosen"},
        {{"discover", "--network", "LO", "--seconds", "1"},
         1,
         "no network interface is named 'LO'"},
        {{"discover", "--seconds", "0"}, 2, "--seconds"},
    };
    for (const auto& c : refused) {
        const ProcessOutput r = RunProgram(REFLASHER_CLI, c.args, 20000);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(DiscoverCommand, SaysWhenTheDnssdServiceIsNotRunning) {
    REQUIRE_DNSSD_HARNESS();
    // The daemon stays down after this; nothing in this test restarts it.
    ASSERT_EQ(std::system("avahi-daemon --kill"), 0);
    const ProcessOutput r =
        RunProgram(REFLASHER_CLI, {"discover", "--network", "lo", "--seconds", "1"}, 20000);
    // A missing daemon exits with 1 and says so on stderr, rather than listing nothing.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("the system's DNS-SD service is not running"), std::string::npos) << r.err;
}

// Global because the log sink is a captureless lambda. Atomic because the sink runs on the browser
// thread while the main thread polls the flag.
std::atomic<bool> g_browsing{false};

TEST(UnitBrowser, StopFlagEndsTheBrowseWithinOnePass) {
    REQUIRE_DNSSD_HARNESS();
    ASSERT_EQ(startDante(), 1);
    g_browsing = false;
    // The "Started browsing" line is how the test learns the browse has begun, so the stop lands
    // mid-browse.
    db_browse_set_log_sink([](const char* line) {
        if (std::strstr(line, "Started browsing") != nullptr) g_browsing = true;
    });
    std::atomic<int> stop{0};
    UnitBrowseOutcome outcome;
    // `outcome` is written on the browser thread and read only after join().
    std::thread browser(
        [&] { run_unit_browse("lo", nullptr, 0, kUnitBrowseLockWaitMs, &stop, &outcome); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits at most 10 s for the line. Without it the stop still happens, and
    // ASSERT_TRUE(g_browsing) fails later, after cleanup.
    while (!g_browsing && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Measures from raising the flag to the thread's end.
    const auto stopped = std::chrono::steady_clock::now();
    stop = 1;
    browser.join();
    const auto took = std::chrono::steady_clock::now() - stopped;
    // The sink is removed and the runtime stopped before any assertion, so a failure leaves
    // neither behind.
    db_browse_set_log_sink(nullptr);
    stopDante();
    ASSERT_TRUE(g_browsing);
    EXPECT_TRUE(outcome.lockObtained);
    // A pass waits at most 100 ms; the browse itself would run 5 s.
    EXPECT_LT(took, std::chrono::milliseconds(1000));
}

TEST(UnitBrowser, BrowserThreadPostsEachUnitToItsWindowAndStopsWhenAsked) {
    REQUIRE_DNSSD_HARNESS();
    Sim sim;
    ASSERT_TRUE(
        sim.start({"--advertise", "--unit", "TKM1-Demo:bootloader", "--advertise-extra", "1"}));
    ASSERT_EQ(startDante(), 1);
    auto queue = std::make_shared<MessageQueue>();
    UnitList list;
    int reports = 0;
    {
        // The browser posts its reports to this window's handle, and they arrive on `queue`.
        ScopedWindow window(queue);
        ASSERT_TRUE(start_ip_discover(window.handle(), u"lo"));
        // The unit of the build's model and the other model's unit both come as reports.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits in 200 ms slices until two reports arrive or 10 s pass.
        while (reports < 2 && std::chrono::steady_clock::now() < limit) {
            auto message = queue->next(std::chrono::milliseconds(200));
            if (!message || message->id != UM_UNIT_FOUND) continue;
            ++reports;
            // Moves ownership of the record out of the message into `list`.
            std::unique_ptr<UnitRecord> record = message->payload.take<UnitRecord>();
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->window, window.handle());
            list.accept(std::move(record));
        }
        const auto stopped = std::chrono::steady_clock::now();
        stop_ip_discover();
        // Stopping must return within a second, well short of a full browse.
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(1000));
    }
    stopDante();
    EXPECT_EQ(reports, 2);
    // The list received both records, but only the unit of the build's model stays in it.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::u16string(list.units()[0]->name), u"TKM1-Demo");
}

}  // namespace
