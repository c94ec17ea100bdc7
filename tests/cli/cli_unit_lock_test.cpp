// One unit, one operation: a second update of a unit that is being updated, from another
// process or within one command, is refused at once and sends the unit nothing; the first goes
// on to its end and the unit sees one programming, never two interleaved.
#include <chrono>

#include "end_to_end_fixture.h"
#include "fronts/unit_lock.h"
#include "history/history_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// The simulator's closing line about `unit`.
std::string SimLine(const std::string& out, const std::string& unit) {
    const std::size_t at = out.find("unit " + unit + ": ");
    if (at == std::string::npos) return {};
    return out.substr(at, out.find('\n', at) - at);
}

class CliUnitLock : public CliEndToEnd {
  protected:
    std::vector<HistoryEntry> History() {
        HistoryRead read;
        std::string error;
        EXPECT_TRUE(ReadHistoryFile(state_ + "/reflasher/history.jsonl", &read, &error)) << error;
        return read.entries;
    }
};

TEST_F(CliUnitLock, ASecondUpdateOfABusyUnitIsRefusedAndTheFirstEndsWellAlone) {
    // Answers 5 ms late: the first update takes seconds.
    StartSim({"--unit", "U1:bootloader", "--delay-answers", "5"});
    ChildProcess first;
    ASSERT_TRUE(first.start(REFLASHER_CLI, {"update", "--device", "U1", "--yes", "--json",
                                            "--conmon-port", sim.port()}));
    ASSERT_TRUE(first.readUntil(
        [](const std::string& out) { return out.find("\"done\":80,") != std::string::npos; },
        kRunLimitMs))
        << first.output();

    // Another process, another spelling of the name, and a person's run as well as a script's.
    for (const std::vector<std::string>& second :
         {std::vector<std::string>{"update", "--device", "u1", "--yes", "--json"},
          std::vector<std::string>{"update", "--device", "U1", "--yes"},
          std::vector<std::string>{"exit-bootload", "--device", "U1", "--json"}}) {
        const auto start = Clock::now();
        const ProcessOutput refused = Cli(second);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "refused, but not at once";
        EXPECT_EQ(refused.exitCode, 9) << refused.out << refused.err;
        // A result line for a script, a failure text on standard error for a person.
        const std::string& told = second.back() == "--json" ? refused.out : refused.err;
        EXPECT_NE(told.find("is busy: another reflasher on this computer is working on "
                            "it (process " +
                            std::to_string(first.pid()) + ", update)"),
                  std::string::npos)
            << told;
        if (second.back() == "--json") {
            const DeviceResult result = ResultOf(Events(refused.out), second[2]);
            EXPECT_EQ(result.exitCode, 9);
            EXPECT_EQ(result.recordsSent, 0);
        }
    }

    const ProcessOutput done = first.finish(kRunLimitMs);
    EXPECT_EQ(done.exitCode, 0) << done.out << done.err;
    EXPECT_EQ(ResultOf(Events(done.out), "U1").recordsSent, 6249);
    // The refused runs sent nothing: a ReadBootInfo of theirs would have thrown the first
    // update's sequence numbers out of order on the unit.
    const std::string unit = SimLine(sim.stop().out, "U1");
    EXPECT_NE(unit.find(": 1 erase(s), 782 block(s), 6249 record(s), programming complete"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find(", 0 interleaving(s)"), std::string::npos) << unit;

    // The history tells what happened: three refusals and one update.
    int busy = 0;
    int success = 0;
    for (const HistoryEntry& e : History()) {
        busy += e.outcome == "busy" && e.exitCode == 9;
        success += e.outcome == "success" && e.device == "U1";
    }
    EXPECT_EQ(busy, 3);
    EXPECT_EQ(success, 1);
}

TEST_F(CliUnitLock, ANameGivenTwiceInOneCommandIsOneUnit) {
    StartSim({"--unit", "U1:bootloader", "--unit", "U2:bootloader"});
    const ProcessOutput run = Cli({"update", "--device", "U1", "--device", "u1", "--device", "U2",
                                   "--device", "U1", "--parallel", "2", "--yes", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<DecodedEvent> events = Events(run.out);
    int results = 0;
    for (const DecodedEvent& e : events) results += e.kind == EventKind::Result;
    EXPECT_EQ(results, 2) << run.out;
    EXPECT_EQ(ResultOf(events, "U1").exitCode, 0);
    EXPECT_EQ(ResultOf(events, "U2").exitCode, 0);
    const std::string unit = SimLine(sim.stop().out, "U1");
    EXPECT_NE(unit.find(": 1 erase(s), 782 block(s), 6249 record(s), programming complete"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find(", 0 interleaving(s)"), std::string::npos) << unit;
}

// A query too: its commands would cut into the holder's sequence on the unit.
TEST_F(CliUnitLock, EveryCommandOnAHeldUnitWaitsForNoneAndSendsNothing) {
    StartSim({"--unit", "U1:application"});
    // Held here, as the window or another program would hold it.
    UnitLock held = UnitLock::Take("U1", "update");
    ASSERT_TRUE(held.held()) << held.error();
    for (const char* command : {"query", "enter-bootload", "exit-bootload", "update"}) {
        std::vector<std::string> args = {command, "--device", "u1", "--json"};
        if (std::string(command) == "update") args.push_back("--yes");
        const auto start = Clock::now();
        const ProcessOutput refused = Cli(args);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << command << ": not at once";
        EXPECT_EQ(refused.exitCode, 9) << command << ": " << refused.out << refused.err;
        const DeviceResult result = ResultOf(Events(refused.out), "u1");
        EXPECT_EQ(result.exitCode, 9) << command;
        EXPECT_FALSE(result.haveUnit) << command << ": nothing asked of the unit";
        // The text a person reads (no --json) says the same, once.
        args.erase(args.begin() + 3);
        const ProcessOutput text = Cli(args);
        EXPECT_EQ(text.exitCode, 9) << command;
        EXPECT_NE((text.out + text.err).find("u1 is busy: another reflasher"), std::string::npos)
            << command << ": " << text.out << text.err;
    }
    // Let go: the unit is there for the next command, which sees it as it was. A query
    // going on elsewhere holds back no other query, only what would change the unit.
    held.release();
    UnitLock reading = UnitLock::Take("U1", "query", {}, UnitLock::Use::Shared);
    ASSERT_TRUE(reading.held()) << reading.error();
    const ProcessOutput query = Cli({"query", "--device", "U1", "--json"});
    EXPECT_EQ(query.exitCode, 0) << query.err;
    EXPECT_EQ(ResultOf(Events(query.out), "U1").mode, "application");
    EXPECT_EQ(Cli({"enter-bootload", "--device", "U1", "--json"}).exitCode, 9);
    reading.release();
    const ProcessOutput entered = Cli({"enter-bootload", "--device", "U1", "--json"});
    EXPECT_EQ(entered.exitCode, 0) << entered.out << entered.err;
    const std::string unit = SimLine(sim.stop().out, "U1");
    EXPECT_NE(unit.find(": 0 erase(s)"), std::string::npos) << unit;
}

// The busy line shows a name with control characters escaped, once: the name is typed, or
// found on the network.
TEST_F(CliUnitLock, TheBusyLineEscapesTheUnitNameOnce) {
    StartSim({"--unit", "U1:application"});
    const std::string typed = "U1\x1b[2J";  // as a shell passes $'U1\e[2J'
    UnitLock held = UnitLock::Take(typed, "update");
    ASSERT_TRUE(held.held()) << held.error();
    const ProcessOutput text = Cli({"query", "--device", typed});
    EXPECT_EQ(text.exitCode, 9) << text.out << text.err;
    const std::string all = text.out + text.err;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    EXPECT_NE(all.find("U1\\x1B[2J is busy"), std::string::npos) << all;
    EXPECT_EQ(all.find("\\x5C"), std::string::npos) << "escaped twice: " << all;
}

}  // namespace
