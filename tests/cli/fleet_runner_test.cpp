// The fleet runner with scripted children in place of reflasher-cli: what the parent makes of
// children that crash, fail to report, or speak for another unit.
#include "cli/fleet_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/exit_codes.h"

namespace {

struct ScriptCase {
    const char* name;
    const char* body;  // shell; $3 is the unit's name
    int exitCode;
    const char* outPart;  // part of what the parent prints
    const char* errPart;  // part of its standard error ("" for none expected)
    const char* errNot;   // never on its standard error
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
}

#define RESULT(code)                                                                         \
    "echo '{\"event\":\"result\",\"device\":\"'$3'\",\"outcome\":\"x\",\"exit_code\":" #code \
    ",\"message\":\"reported\",\"records_sent\":8,\"seconds\":1.5,\"unit\":null}'"

INSTANTIATE_TEST_SUITE_P(
    Children, FleetScript,
    testing::Values(
        ScriptCase{"Reports", "echo 'aud_list: noise' >&2; " RESULT(4) "; exit 4",
                   kExitWrongResponse, "reported\nRecords sent: 8 in 1.5 s\n", "", "noise"},
        // Killed part-way: the unit may be half programmed, and what it logged is shown.
        ScriptCase{
            "KilledPartWay",
            "echo '{\"event\":\"progress\",\"device\":\"'$3'\",\"step\":\"Application\",\"done\":8,"
            "\"total\":16}'; echo 'aud_list: noise' >&2; kill -9 $$",
            kExitUpdateFailed, "ended without a result (signal 9)", "A: aud_list: noise", "\x1b"},
        ScriptCase{"ExitsWithoutResult", "echo 'reflasher-cli: cannot start' >&2; exit 1",
                   kExitCancelled, "ended without a result (exit code 1)",
                   "A: reflasher-cli: cannot start", "\x1b"},
        // A line about another unit is no word about this one.
        ScriptCase{
            "SpeaksForAnotherUnit",
            "echo '{\"event\":\"result\",\"device\":\"B\",\"outcome\":\"success\",\"exit_code\":0,"
            "\"message\":\"m\",\"records_sent\":0,\"seconds\":1,\"unit\":null}'",
            kExitUpdateFailed, "ended without a result (no result)", "", "\x1b"},
        // The process's own exit code has the last word over its line.
        ScriptCase{"ExitCodeDisagrees", RESULT(0) "; exit 5", kExitUpdateFailed, "reported", "",
                   "\x1b"},
        ScriptCase{"GarbageAndOverlongLines",
                   "echo 'not json'; head -c 70000 /dev/zero | tr '\\0' x; echo; " RESULT(0),
                   kExitSuccess, "reported", "", "\x1b"}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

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

}  // namespace
