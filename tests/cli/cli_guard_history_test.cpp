// The version guard of `update` and the history it keeps, against reflasher-sim: which units
// are programmed, what the user is told, and the one history line each unit leaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "end_to_end_fixture.h"
#include "history/history_file.h"

namespace {

// The history of the runs, in the state folder the fixture gives each test.
class GuardHistory : public CliEndToEnd {
  protected:
    std::string HistoryFile() const { return state_ + "/reflasher/history.jsonl"; }

    HistoryRead History() const {
        std::ifstream in(HistoryFile());
        return ReadHistory(in);
    }

    const HistoryEntry* EntryOf(const HistoryRead& read, const std::string& device) {
        const HistoryEntry* found = nullptr;
        int count = 0;
        for (const HistoryEntry& e : read.entries)
            if (e.device == device) {
                found = &e;
                ++count;
            }
        EXPECT_EQ(count, 1) << "history lines of " << device;
        return found;
    }
};

// The release is V1.2. Units at 1.0 and with no application are programmed; the unit at 1.2
// and the one at 1.3 are left alone, said so, and recorded as skipped.
TEST_F(GuardHistory, OnlyOlderUnitsAreProgrammed) {
    StartSim({"--unit", "OLD:bootloader", "--unit", "EMPTY:bootloader", "--unit-app-version",
              "none", "--unit", "SAME:bootloader", "--unit-app-version", "1.2", "--unit",
              "NEWER:bootloader", "--unit-app-version", "1.3"});
    const ProcessOutput run =
        Cli({"update", "--device", "OLD", "--device", "SAME", "--device", "NEWER", "--device",
             "EMPTY", "--parallel", "4", "--json", "--yes"});
    EXPECT_EQ(run.exitCode, 0) << "held-back units are no failure\n" << run.out << run.err;
    const auto events = Events(run.out);
    EXPECT_EQ(ResultOf(events, "OLD").exitCode, 0);
    EXPECT_EQ(ResultOf(events, "EMPTY").exitCode, 0);
    const DeviceResult same = ResultOf(events, "SAME");
    EXPECT_EQ(same.exitCode, 8);
    EXPECT_NE(same.message.find("--include-same"), std::string::npos) << same.message;
    EXPECT_EQ(same.applicationVersion, "1.2");
    const DeviceResult newer = ResultOf(events, "NEWER");
    EXPECT_EQ(newer.exitCode, 8);
    EXPECT_NE(newer.message.find("--force-older"), std::string::npos) << newer.message;

    const std::string simOut = sim.stop().out;
    EXPECT_NE(simOut.find("unit OLD: 1 erase(s)"), std::string::npos) << simOut;
    EXPECT_NE(simOut.find("unit EMPTY: 1 erase(s)"), std::string::npos) << simOut;
    EXPECT_EQ(simOut.find("unit SAME: 1 erase(s)"), std::string::npos) << simOut;
    EXPECT_EQ(simOut.find("unit NEWER: 1 erase(s)"), std::string::npos) << simOut;

    const HistoryRead history = History();
    EXPECT_EQ(history.damagedLine, 0u);
    EXPECT_EQ(history.entries.size(), 4u);
    if (const HistoryEntry* e = EntryOf(history, "NEWER")) {
        EXPECT_EQ(e->outcome, "skipped");
        EXPECT_EQ(e->beforeApplication, "1.3");
        EXPECT_EQ(e->exitCode, 8);
    }
    if (const HistoryEntry* e = EntryOf(history, "EMPTY")) {
        EXPECT_EQ(e->outcome, "success");
        EXPECT_EQ(e->beforeMode, "bootloader");
        EXPECT_EQ(e->beforeApplication, "Not found");
        EXPECT_EQ(e->afterMode, "application");
        EXPECT_EQ(e->recordsSent, 6249);
    }
}

// One unit alone: held back with exit code 8 and told why (both versions side by side); the
// flags let it through, and the output says what is being done.
TEST_F(GuardHistory, FlagsLetTheUnitThroughAndTheOutputSaysSo) {
    StartSim({"--unit", "SAME:bootloader", "--unit-app-version", "1.2", "--unit",
              "NEWER:bootloader", "--unit-app-version", "1.3", "--unit", "SAME2:bootloader",
              "--unit-app-version", "1.2"});
    ProcessOutput run = Cli({"update", "--device", "SAME", "--yes"});
    EXPECT_EQ(run.exitCode, 8) << run.out << run.err;
    EXPECT_NE(run.out.find("SAME: unit 1.2, release V1.2: skipped"), std::string::npos) << run.out;

    // Factory defaults alone program no image: no version to guard.
    run = Cli({"update", "--device", "SAME2", "--factory-defaults", "--no-firmware", "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;

    run = Cli({"update", "--device", "NEWER", "--force-older", "--include-same", "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("NEWER: unit 1.3, release V1.2: newer than the release, downgraded"),
              std::string::npos)
        << run.out;
    run = Cli({"update", "--device", "SAME", "--include-same", "--yes", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(ResultOf(Events(run.out), "SAME").recordsSent, 6249);

    const std::string simOut = sim.stop().out;
    EXPECT_NE(simOut.find("unit SAME: 1 erase(s)"), std::string::npos) << simOut;
    EXPECT_NE(simOut.find("unit NEWER: 1 erase(s)"), std::string::npos) << simOut;
}

// A parallel fleet: one whole, correct line per unit, however the children's appends meet.
TEST_F(GuardHistory, ParallelFleetLeavesOneLinePerUnit) {
    std::vector<std::string> simArgs;
    std::vector<std::string> cliArgs = {"update"};
    for (int i = 0; i < 6; ++i) {
        const std::string name = "TKM1-" + std::to_string(i);
        simArgs.insert(simArgs.end(), {"--unit", name + ":bootloader"});
        cliArgs.insert(cliArgs.end(), {"--device", name});
    }
    cliArgs.insert(cliArgs.end(), {"--parallel", "6", "--yes"});
    StartSim(simArgs);
    const ProcessOutput run = Cli(cliArgs);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const HistoryRead history = History();
    EXPECT_EQ(history.damagedLine, 0u);
    ASSERT_EQ(history.entries.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const HistoryEntry* e = EntryOf(history, "TKM1-" + std::to_string(i));
        if (!e) continue;
        EXPECT_EQ(e->operation, "update");
        EXPECT_EQ(e->outcome, "success");
        EXPECT_EQ(e->exitCode, 0);
        EXPECT_EQ(e->beforeMode, "bootloader");
        EXPECT_EQ(e->beforeApplication, "1.0");
        EXPECT_EQ(e->afterMode, "application");
        EXPECT_EQ(e->release, "V1.2");
        EXPECT_EQ(e->recordsSent, 6249);
        EXPECT_GT(e->seconds, 1.0);
        EXPECT_FALSE(e->host.empty());
        EXPECT_EQ(e->time.size(), 20u) << e->time;
    }

    // Shown back, filtered to one unit.
    ProcessOutput shown = RunProgram(REFLASHER_CLI, {"history", "--device", "TKM1-3"}, 5000);
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("TKM1-3"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("TKM1-2"), std::string::npos) << shown.out;
    shown = RunProgram(REFLASHER_CLI, {"history", "--json"}, 5000);
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    std::istringstream in(shown.out);
    const HistoryRead again = ReadHistory(in);
    EXPECT_EQ(again.entries.size(), 6u);
    EXPECT_EQ(again.damagedLine, 0u);
}

// An unwritable history costs a warning, never the update.
TEST_F(GuardHistory, UnwritableHistoryOnlyWarns) {
    StartSim({"--unit", "TKM1-A:bootloader", "--unit", "TKM1-B:bootloader"});
    std::ofstream(state_ + "/reflasher") << "a file where the folder should be";
    ProcessOutput run = Cli({"update", "--device", "TKM1-A", "--yes", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(ResultOf(Events(run.out), "TKM1-A").message, "The firmware updated successfully.");
    EXPECT_NE(run.err.find("warning: the history was not written"), std::string::npos) << run.err;
    // Through a fleet child too, as a person runs it.
    run = Cli({"update", "--device", "TKM1-B", "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("TKM1-B: reflasher-cli: warning: the history was not written"),
              std::string::npos)
        << run.err;
}

// A damaged history is shown up to the damage; names are printed with their control
// characters escaped.
TEST_F(GuardHistory, DamagedHistoryIsShownUpToTheDamage) {
    ASSERT_EQ(std::system(("mkdir -p '" + state_ + "/reflasher'").c_str()), 0);
    HistoryEntry e;
    e.time = "2026-12-12T20:00:00Z";
    e.device = "EVIL\x1b[2J\x07";
    e.operation = "update";
    e.outcome = "success";
    std::ofstream(HistoryFile(), std::ios::binary)
        << EncodeHistoryEntry(e) << "\n{\"time\":\"cut off in the mid";
    const ProcessOutput shown = RunProgram(REFLASHER_CLI, {"history"}, 5000);
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("EVIL\\x1B[2J\\x07"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
    EXPECT_NE(shown.err.find("damaged at line 2"), std::string::npos) << shown.err;
}

}  // namespace
