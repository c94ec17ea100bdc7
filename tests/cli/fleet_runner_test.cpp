// The fleet runner with scripted children in place of reflasher-cli: what the parent makes of
// children that crash, fail to report, or speak for another unit.
#include "cli/fleet_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/exit_codes.h"

namespace {

struct ScriptCase {
    const char* name;
    const char* body;  // shell; $3 is the unit's name
    int exitCode;
    const char* outPart;       // part of what the parent prints
    const char* errPart;       // part of its standard error ("" for none expected)
    const char* errNot;        // never on its standard error
    const char* failure = "";  // the failed unit's text, on standard error and not on output
};

class FleetScript : public testing::TestWithParam<ScriptCase> {
  protected:
    void SetUp() override {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        script = testing::TempDir() + "fleet-" + std::to_string(getpid()) + "-" + name + ".sh";
        std::ofstream(script) << "#!/bin/sh\n" << GetParam().body << "\n";
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    }
    void TearDown() override { unlink(script.c_str()); }

    std::string script;
};

TEST_P(FleetScript, ReadsTheChild) {
    const ScriptCase& c = GetParam();
    UnitCommandOptions options;
    options.command = UnitCommand::Update;
    options.devices = {"A"};
    options.yes = true;
    std::ostringstream out, err;
    EXPECT_EQ(RunFleet(options, script, false, out, err), c.exitCode);
    EXPECT_NE(out.str().find(c.outPart), std::string::npos) << out.str();
    if (*c.errPart) {
        EXPECT_NE(err.str().find(c.errPart), std::string::npos) << err.str();
    }
    EXPECT_EQ(err.str().find(c.errNot), std::string::npos) << err.str();
    if (*c.failure) {
        EXPECT_NE(err.str().find(c.failure), std::string::npos) << err.str();
        EXPECT_EQ(out.str().find(c.failure), std::string::npos) << out.str();
    }
}

#define RESULT(code)                                                                         \
    "echo '{\"event\":\"result\",\"device\":\"'$3'\",\"outcome\":\"x\",\"exit_code\":" #code \
    ",\"message\":\"reported\",\"records_sent\":8,\"seconds\":1.5,\"unit\":null}'"

INSTANTIATE_TEST_SUITE_P(
    Children, FleetScript,
    testing::Values(
        ScriptCase{"Reports", "echo 'aud_list: noise' >&2; " RESULT(4) "; exit 4",
                   kExitWrongResponse, "Records sent: 8 in 1.5 s\n", "", "noise", "reported\n"},
        // Killed part-way: the unit may be half programmed, and what it logged is shown.
        ScriptCase{
            "KilledPartWay",
            "echo '{\"event\":\"progress\",\"device\":\"'$3'\",\"step\":\"Application\",\"done\":8,"
            "\"total\":16}'; echo 'aud_list: noise' >&2; kill -9 $$",
            kExitUpdateFailed, "A: 8/16 (50%)", "A: aud_list: noise", "\x1b",
            "ended without a result (signal 9)"},
        ScriptCase{"ExitsWithoutResult", "echo 'reflasher-cli: cannot start' >&2; exit 1",
                   kExitCancelled, "", "A: reflasher-cli: cannot start", "\x1b",
                   "ended without a result (exit code 1)"},
        // A line about another unit is no word about this one.
        ScriptCase{
            "SpeaksForAnotherUnit",
            "echo '{\"event\":\"result\",\"device\":\"B\",\"outcome\":\"success\",\"exit_code\":0,"
            "\"message\":\"m\",\"records_sent\":0,\"seconds\":1,\"unit\":null}'",
            kExitUpdateFailed, "", "", "\x1b", "ended without a result (no result)"},
        // The process's own exit code has the last word over its line.
        ScriptCase{"ExitCodeDisagrees", RESULT(0) "; exit 5", kExitUpdateFailed, "", "", "\x1b",
                   "reported"},
        ScriptCase{"GarbageAndOverlongLines",
                   "echo 'not json'; head -c 70000 /dev/zero | tr '\\0' x; echo; " RESULT(0),
                   kExitSuccess, "reported", "", "\x1b"}),
    [](const testing::TestParamInfo<ScriptCase>& row) { return std::string(row.param.name); });

// Several units: every child runs, the table lists each, the exit code is the worst.
TEST(FleetRunner, SeveralChildrenGiveATableAndTheWorstCode) {
    const std::string script =
        testing::TempDir() + "fleet-" + std::to_string(getpid()) + "-several.sh";
    std::ofstream(script) << "#!/bin/sh\ncase $3 in\n  A) " RESULT(
        0) "; exit 0;;\n  B) kill -9 $$;;\n  C) " RESULT(3) "; exit 3;;\nesac\n";
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    UnitCommandOptions options;
    options.command = UnitCommand::Update;
    options.devices = {"A", "B", "C"};
    options.parallel = 2;
    std::ostringstream out, err;
    EXPECT_EQ(RunFleet(options, script, false, out, err), kExitUpdateFailed);
    unlink(script.c_str());
    EXPECT_NE(out.str().find("\nA       success          8        1.5"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("\nB       update-failed    0        0.0"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("\nC       no-response      8        1.5"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("Overall: update-failed (exit code 5)"), std::string::npos)
        << out.str();
}

// A child that ends but leaves a process behind holding its output (here a background sleep)
// must not keep the run waiting for that process.
TEST(FleetRunner, AChildsLeftoverProcessDoesNotHoldTheRun) {
    const std::string script =
        testing::TempDir() + "fleet-" + std::to_string(getpid()) + "-leftover.sh";
    const std::string leftover = script + ".pid";
    std::ofstream(script) << "#!/bin/sh\n" RESULT(0) "\nsleep 30 &\necho $! > " << leftover
                          << "\nexit 0\n";
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    UnitCommandOptions options;
    options.command = UnitCommand::Update;
    options.devices = {"A"};
    options.yes = true;
    std::ostringstream out, err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunFleet(options, script, false, out, err), kExitSuccess);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unlink(script.c_str());
    int pid = 0;
    std::ifstream(leftover) >> pid;
    if (pid > 0) kill(pid, SIGKILL);
    unlink(leftover.c_str());
    EXPECT_GT(pid, 0);
    EXPECT_LT(seconds, 10) << "the leftover process runs for 30 s";
    EXPECT_NE(out.str().find("reported"), std::string::npos) << out.str();
}

// The run is stopped part-way by a signal (here sent by the first child to its parent): the
// running unit is told to stop and reported as interrupted, the units after it never start, and
// a child that does not stop is killed after a short grace.
struct StopCase {
    const char* name;
    const char* body;      // shell; signals the parent, then runs on
    const char* firstRow;  // the running unit's row of the table
};

class FleetStop : public testing::TestWithParam<StopCase> {};

TEST_P(FleetStop, ReportsTheRunningUnitInterruptedAndStartsNoOther) {
    const StopCase& c = GetParam();
    const std::string script =
        testing::TempDir() + "fleet-" + std::to_string(getpid()) + "-" + c.name + ".sh";
    std::ofstream(script) << "#!/bin/sh\n" << c.body << "\n";
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    UnitCommandOptions options;
    options.command = UnitCommand::Update;
    options.devices = {"A", "B", "C"};
    std::ostringstream out, err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunFleet(options, script, false, out, err), kExitInterrupted);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unlink(script.c_str());
    EXPECT_LT(seconds, 10) << "the child runs for 30 s unless it is stopped";
    EXPECT_NE(out.str().find(c.firstRow), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\nB       not-run          0        0.0"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("\nC       not-run          0        0.0"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("Overall: interrupted (exit code 7)"), std::string::npos) << out.str();
    EXPECT_NE(err.str().find("reflasher-cli: stopped (SIGTERM)\n"), std::string::npos) << err.str();
}

INSTANTIATE_TEST_SUITE_P(
    Children, FleetStop,
    testing::Values(
        StopCase{"EndsOnTheSignal",
                 "echo '{\"event\":\"progress\",\"device\":\"'$3'\",\"step\":\"Application\","
                 "\"done\":16,\"total\":32}'; kill -TERM $PPID; exec sleep 30",
                 "\nA       interrupted      16       0.0"},
        // Its own last line is the word on its unit.
        StopCase{"ReportsItsOwnEnd",
                 "stop() { " RESULT(
                     7) "; kill $!; exit 7; }; trap 'stop \"$@\"' TERM; kill -TERM $PPID; "
                        "sleep 30 & wait",
                 "\nA       interrupted      8        1.5"},
        StopCase{"IgnoresTheSignal", "trap '' TERM; kill -TERM $PPID; exec sleep 30",
                 "\nA       interrupted      0        0.0"}),
    [](const testing::TestParamInfo<StopCase>& row) { return std::string(row.param.name); });

}  // namespace
