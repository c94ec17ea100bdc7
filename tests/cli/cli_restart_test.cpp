// A unit restarts after a successful update or exit and answers nothing for a while: the
// follow-up query waits for it, says that it waits, and says so when the unit never answers.
#include "end_to_end_fixture.h"

namespace {

struct RestartCase {
    const char* name;
    std::vector<std::string> args;  // the command line without --conmon-port
    const char* restartMs;          // how long the unit is away after leaving its bootloader
    const char* result;             // the result text
    const char* unitAfterwards;     // the follow-up query's line
    int exitCode = 0;
};

class CliRestart : public CliEndToEnd, public testing::WithParamInterface<RestartCase> {};

TEST_P(CliRestart, FollowUpQueryWaitsForTheUnit) {
    const RestartCase& c = GetParam();
    StartSim({"--unit", "TKM1-A:bootloader", "--unit-restart-ms", c.restartMs});
    const ProcessOutput run = Cli(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE(run.out.find("TKM1-A: Waiting for the unit to restart (up to "), std::string::npos)
        << run.out;
    // The text of a unit that failed goes to standard error.
    const std::string& told = c.exitCode == 0 ? run.out : run.err;
    EXPECT_NE(told.find(c.result), std::string::npos) << told;
    EXPECT_NE(run.out.find(c.unitAfterwards), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Units, CliRestart,
    testing::Values(
        RestartCase{"ExitOfASlowUnit",
                    {"exit-bootload", "--device", "TKM1-A"},
                    "3000",
                    "Bootload mode exited.\n",
                    "Unit TKM1-A: mode application, application version 1.0\n"},
        RestartCase{"UpdateOfASlowUnit",
                    {"update", "--device", "TKM1-A", "--yes"},
                    "3000",
                    "The firmware updated successfully.\n",
                    "Unit TKM1-A: mode application, application version 1.2\n"},
        RestartCase{
            "UnitThatNeverComesBack",
            {"exit-bootload", "--device", "TKM1-A", "--restart-wait", "2"},
            "600000",
            "Bootload mode exited.\nThe unit did not answer within 2 s after its restart.\n",
            "Unit TKM1-A: mode not found"},
        // An update whose unit never comes back is no success: its version is not known.
        RestartCase{"UpdatedUnitThatNeverComesBack",
                    {"update", "--device", "TKM1-A", "--yes", "--restart-wait", "2"},
                    "600000",
                    "The firmware was updated, but the unit did not answer after its restart, "
                    "so its version could not be checked against V1.2. Query it once it is "
                    "back.\nThe unit did not answer within 2 s after its restart.\n",
                    "Unit TKM1-A: mode not found",
                    10}),
    [](const testing::TestParamInfo<RestartCase>& row) { return std::string(row.param.name); });

}  // namespace
