// reflasher-cli as a user runs it, against reflasher-sim on free loopback ports: the whole road
// of an update over the local ConMon service, the outcomes of misbehaving units, fleets, and
// the command-line errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "end_to_end_fixture.h"

namespace {

TEST_F(CliEndToEnd, UpdateProgramsTheReleaseByteForByte) {
    const std::string image = TempPath("image.hex");
    StartSim({"--unit", "TKM1-A:bootloader", "--unit-image-out", image});
    const ProcessOutput run = Cli({"update", "--device", "TKM1-A", "--json", "--yes"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    const auto events = Events(run.out);
    std::int32_t last = -1;
    int progress = 0;
    for (const DecodedEvent& e : events) {
        ASSERT_NE(e.kind, EventKind::Invalid);
        if (e.kind != EventKind::Progress) continue;
        ++progress;
        EXPECT_GE(e.progress.done, last) << "the position never goes back";
        last = e.progress.done;
        if (e.progress.step == "Application") {
            EXPECT_EQ(e.progress.total, 6249);
        }
    }
    EXPECT_EQ(last, 6249);
    EXPECT_GE(progress, 782) << "one progress event per block of eight records";
    const DeviceResult result = ResultOf(events, "TKM1-A");
    EXPECT_EQ(result.message, "The firmware updated successfully.");
    EXPECT_EQ(result.recordsSent, 6249);
    EXPECT_GT(result.seconds, 1.0) << "the fixed pauses alone take a second";
    // The follow-up query finds the new application running: the release's version.
    ASSERT_TRUE(result.haveUnit);
    EXPECT_EQ(result.mode, "application");
    EXPECT_EQ(result.applicationVersion, "1.2");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.cause, "");

    const ProcessOutput simRun = sim.stop();
    EXPECT_NE(simRun.out.find(
                  "unit TKM1-A: 1 erase(s), 782 block(s), 6249 record(s), programming complete"),
              std::string::npos)
        << simRun.out;
    const std::string programmed = ReadFile(image);
    const std::string release = ReadFile(REFLASHER_RELEASE_HEX);
    ASSERT_FALSE(release.empty());
    EXPECT_TRUE(programmed == release)
        << "programmed " << programmed.size() << " bytes, release " << release.size();
}

// The service accepts a send but its acceptance is lost on the way: 50 times, scattered over
// the image (more than the client's request slots). The update still programs every byte.
TEST_F(CliEndToEnd, LostAcceptancesDoNotEndTheUpdate) {
    const std::string image = TempPath("image.hex");
    StartSim({"--unit", "TKM1-A:bootloader", "--unit-image-out", image, "--drop-acceptances", "50",
              "--drop-acceptance-every", "13"});
    const ProcessOutput run = Cli({"update", "--device", "TKM1-A", "--json", "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(ResultOf(Events(run.out), "TKM1-A").message, "The firmware updated successfully.");
    const ProcessOutput simRun = sim.stop();
    EXPECT_NE(simRun.out.find("50 acceptance(s) dropped"), std::string::npos) << simRun.out;
    const std::string programmed = ReadFile(image);
    EXPECT_TRUE(programmed == ReadFile(REFLASHER_RELEASE_HEX))
        << "programmed " << programmed.size() << " bytes";
}

struct FailureCase {
    const char* name;
    std::vector<std::string> unitOptions;
    int exitCode;
    const char* outcome;
    std::int32_t recordsSent;
    const char* modeAfterwards;  // "" when no follow-up query runs
    const char* simSummary;      // what the unit went through
};

class CliFailure : public CliEndToEnd, public testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailure, GivesTheOutcomeOfTheUnit) {
    const FailureCase& c = GetParam();
    std::vector<std::string> units = {"--unit", "TKM1-A:bootloader"};
    units.insert(units.end(), c.unitOptions.begin(), c.unitOptions.end());
    StartSim(units);
    const ProcessOutput run = Cli({"update", "--device", "TKM1-A", "--json", "--yes"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    const DeviceResult result = ResultOf(Events(run.out), "TKM1-A");
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.recordsSent, c.recordsSent);
    EXPECT_EQ(result.haveUnit, c.modeAfterwards[0] != 0);
    if (result.haveUnit) {
        EXPECT_EQ(result.mode, c.modeAfterwards);
    }
    EXPECT_NE(run.out.find(std::string("\"outcome\":\"") + c.outcome + "\""), std::string::npos)
        << run.out;
    const ProcessOutput simRun = sim.stop();
    EXPECT_NE(simRun.out.find(c.simSummary), std::string::npos) << simRun.out;
}

INSTANTIATE_TEST_SUITE_P(
    Units, CliFailure,
    testing::Values(
        FailureCase{"SilentUnit",
                    {"--unit-silent"},
                    3,
                    "no-response",
                    0,
                    "",
                    "unit TKM1-A: 0 erase(s), 0 block(s)"},
        // Nothing beyond the identity check reaches a unit of another model.
        FailureCase{"WrongModel",
                    {"--unit-model", "TKM-2"},
                    4,
                    "wrong-response",
                    0,
                    "",
                    "unit TKM1-A: 0 erase(s), 0 block(s), 0 record(s), programming incomplete, "
                    "0 factory default(s), 0 exit(s)"},
        // Falls silent after ten blocks: the update fails, the unit is left in its bootloader
        // (the follow-up query finds nothing answering), and RunApplication is never sent.
        FailureCase{"StopsMidImage",
                    {"--unit-stop-after-block", "10"},
                    5,
                    "update-failed",
                    80,
                    "not found",
                    "unit TKM1-A: 1 erase(s), 10 block(s), 80 record(s), programming incomplete, "
                    "0 factory default(s), 0 exit(s)"}),
    [](const testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

TEST_F(CliEndToEnd, FactoryDefaultsOnlySendsNoImage) {
    StartSim({"--unit", "TKM1-A:bootloader"});
    const ProcessOutput run = Cli(
        {"update", "--device", "TKM1-A", "--factory-defaults", "--no-firmware", "--json", "--yes"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const auto events = Events(run.out);
    bool sawDefaults = false;
    for (const DecodedEvent& e : events)
        if (e.kind == EventKind::Progress) {
            EXPECT_TRUE(e.progress.total == 0 || e.progress.total == 10) << e.progress.total;
            EXPECT_NE(e.progress.step, "Application");
            if (e.progress.step == "Factory Defaults" && e.progress.done == 10) sawDefaults = true;
        }
    EXPECT_TRUE(sawDefaults);
    EXPECT_EQ(ResultOf(events, "TKM1-A").recordsSent, 0);
    const ProcessOutput simRun = sim.stop();
    EXPECT_NE(
        simRun.out.find("unit TKM1-A: 0 erase(s), 0 block(s), 0 record(s), programming incomplete, "
                        "1 factory default(s), 1 exit(s)"),
        std::string::npos)
        << simRun.out;
}

// A unit that runs its application ignores the bootloader's commands: the update stops after
// ReadBootInfo, nothing is erased, and the reader learns what to do.
TEST_F(CliEndToEnd, UpdateOfAUnitInItsApplicationSaysToEnterBootloadFirst) {
    StartSim({"--unit", "TKM1-A:application"});
    const ProcessOutput run = Cli({"update", "--device", "TKM1-A", "--yes"});
    EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
    // The failure and what to do about it on standard error, the unit's state on standard output.
    EXPECT_NE(run.err.find("The firmware update could not complete. The unit runs its "
                           "application: enter Bootload Mode first.\nNothing was changed on the "
                           "unit.\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("Unit TKM1-A: mode application, application version 1.0\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("could not complete"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Put it into its bootloader first: reflasher-cli update "
                           "--enter-bootload --device TKM1-A"),
              std::string::npos)
        << run.err;
    const ProcessOutput simRun = sim.stop();
    EXPECT_NE(simRun.out.find("unit TKM1-A: 0 erase(s), 0 block(s)"), std::string::npos)
        << simRun.out;
}

// --enter-bootload takes such a unit into its bootloader first, and the update then runs.
TEST_F(CliEndToEnd, UpdateWithEnterBootloadProgramsAUnitInItsApplication) {
    StartSim({"--unit", "TKM1-A:application"});
    const ProcessOutput run =
        Cli({"update", "--device", "TKM1-A", "--enter-bootload", "--yes", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const DeviceResult result = ResultOf(Events(run.out), "TKM1-A");
    EXPECT_EQ(result.message, "The firmware updated successfully.");
    EXPECT_EQ(result.failedStep, "");
    EXPECT_GT(result.recordsSent, 0);
    const ProcessOutput simRun = sim.stop();
    EXPECT_NE(simRun.out.find("unit TKM1-A: 1 erase(s)"), std::string::npos) << simRun.out;
}

// A unit that takes EnterBootload and goes on running its application: the update ends as a
// failed mode change before anything is erased, and says what the unit runs, not that it may be
// restarting.
TEST_F(CliEndToEnd, UpdateWithEnterBootloadOfAUnitThatStaysInItsApplicationErasesNothing) {
    StartSim({"--unit", "TKM1-A:application", "--unit-stay-in-application"});
    const ProcessOutput run =
        Cli({"update", "--device", "TKM1-A", "--enter-bootload", "--yes", "--json"});
    EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
    const DeviceResult result = ResultOf(Events(run.out), "TKM1-A");
    EXPECT_EQ(result.exitCode, 6);
    EXPECT_EQ(result.recordsSent, 0);
    EXPECT_EQ(result.mode, "application");
    EXPECT_EQ(result.message,
              "Unable to enter Bootload Mode. The unit keeps running its application.\n"
              "Nothing was changed on the unit.");
    const ProcessOutput simRun = sim.stop();
    EXPECT_NE(simRun.out.find("unit TKM1-A: 0 erase(s), 0 block(s)"), std::string::npos)
        << simRun.out;
}

// Two units at once, each in its own process: the one that stops answering part-way does not
// hold up or spoil the other, and the run exits with the worse outcome.
TEST_F(CliEndToEnd, TwoDevicesInParallelEachGetTheirOwnOutcome) {
    const std::string image = TempPath("a.hex");
    StartSim({"--unit", "TKM1-A:bootloader", "--unit-image-out", image, "--unit",
              "TKM1-B:bootloader", "--unit-stop-after-block", "3"});
    const ProcessOutput run = Cli({"update", "--device", "TKM1-A", "--device", "TKM1-B",
                                   "--parallel", "2", "--json", "--yes"});
    EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
    const auto events = Events(run.out);
    EXPECT_EQ(ResultOf(events, "TKM1-A").exitCode, 0);
    EXPECT_EQ(ResultOf(events, "TKM1-A").recordsSent, 6249);
    EXPECT_EQ(ResultOf(events, "TKM1-B").exitCode, 5);
    EXPECT_EQ(ResultOf(events, "TKM1-B").recordsSent, 24);
    // They ran at the same time: B was under way before A (more than a second long) ended.
    std::size_t firstOfB = events.size(), resultOfA = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].device == "TKM1-B" && firstOfB == events.size()) firstOfB = i;
        if (events[i].kind == EventKind::Result && events[i].device == "TKM1-A") resultOfA = i;
    }
    EXPECT_LT(firstOfB, resultOfA);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(run.out.substr(run.out.rfind('{')),
              "{\"event\":\"summary\",\"schema\":1,\"outcome\":\"update-failed\",\"exit_code\":5,"
              "\"dry_run\":false,\"given\":2,\"updated\":1,\"skipped\":0,\"failed\":1}\n");
    sim.stop();
    EXPECT_TRUE(ReadFile(image) == ReadFile(REFLASHER_RELEASE_HEX));
}

// One after another without --parallel, as a person reads it: a line per unit as it ends and
// a table; the worst outcome is the exit code.
TEST_F(CliEndToEnd, SeveralDevicesOneAfterAnotherEndInASummaryTable) {
    StartSim(
        {"--unit", "WRONG:bootloader", "--unit-model", "TKM-2", "--unit", "TKM1-A:bootloader"});
    // Standard error joined to standard output, to see the order of the lines of both.
    const ProcessOutput run =
        RunProgram("/bin/sh",
                   {"-c", "exec \"$0\" \"$@\" 2>&1", REFLASHER_CLI, "update", "--device", "WRONG",
                    "--device", "TKM1-A", "--yes", "--conmon-port", sim.port()},
                   kRunLimitMs);
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    // The first unit's failure line came from standard error.
    const std::size_t wrongEnd =
        run.out.find("WRONG: wrong-response: Received incorrect response from unit.");
    const std::size_t aStart = run.out.find("TKM1-A: Initializing");
    ASSERT_NE(wrongEnd, std::string::npos) << run.out;
    ASSERT_NE(aStart, std::string::npos) << run.out;
    EXPECT_LT(wrongEnd, aStart) << "the second unit starts after the first ended";
    EXPECT_NE(run.out.find("TKM1-A: 6249/6249 (100%)"), std::string::npos) << run.out;
    EXPECT_NE(
        run.out.find(
            "Device  Outcome          Records  Seconds  Mode         Bootloader  Application\n"),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nWRONG   wrong-response   0        "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nTKM1-A  success          6249     "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Overall: wrong-response (exit code 4)"), std::string::npos) << run.out;
}

TEST_F(CliEndToEnd, QueryAndExitBootloadShowModeAndVersions) {
    StartSim({"--unit", "TKM1-A:bootloader", "--unit", "TKM1-APP:application", "--unit",
              "OTHER:bootloader", "--unit-model", "TKM-2"});
    ProcessOutput run = Cli({"query", "--device", "tkm1-a"});  // names match without regard to case
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "Unit tkm1-a: mode bootloader, bootloader version 1.0, application version 1.0\n");
    EXPECT_EQ(run.err, "") << "the runtime's log lines only with --verbose";
    run = Cli({"query", "--device", "tkm1-a", "--verbose"});
    EXPECT_NE(run.err.find("tkm1-a: UM_BOOTLOADER_VERSION 256 0\n"), std::string::npos) << run.err;

    run = Cli({"query", "--device", "NOBODY"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.out, "Unit NOBODY: mode not found, application version Not found\n");
    EXPECT_EQ(run.err, "Not found\n");

    // A unit of another model is never kept in its bootloader: Exit Bootload lets it out.
    run = Cli({"exit-bootload", "--device", "OTHER"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out.rfind("Bootload mode exited.\nUnit OTHER: mode application", 0), 0u)
        << run.out;
    // Back in its application it is not sent back into its bootloader.
    run = Cli({"enter-bootload", "--device", "OTHER"});
    EXPECT_EQ(run.exitCode, 4) << run.out;
    EXPECT_NE(run.err.find("Not a unit this build may program: it gives the model name \"TKM-2\"."),
              std::string::npos)
        << run.err;

    run = Cli({"exit-bootload", "--device", "TKM1-A", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const DeviceResult exited = ResultOf(Events(run.out), "TKM1-A");
    EXPECT_EQ(exited.message, "Bootload mode exited.");
    EXPECT_EQ(exited.mode, "application");

    run = Cli({"query", "--device", "TKM1-APP", "--json"});
    EXPECT_EQ(run.exitCode, 0);
    const DeviceResult app = ResultOf(Events(run.out), "TKM1-APP");
    EXPECT_EQ(app.mode, "application");
    EXPECT_EQ(app.bootloaderVersion, "");
    EXPECT_EQ(app.applicationVersion, "1.0");
}

// The unit restarts into its bootloader; the command waits the fixed five seconds as the
// desktop does, so this is the one slow case.
TEST_F(CliEndToEnd, EnterBootloadLeavesTheUnitInItsBootloader) {
    StartSim({"--unit", "TKM1-A:application"});
    const ProcessOutput run = Cli({"enter-bootload", "--device", "TKM1-A"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              "Bootload Mode Enabled.\nUnit TKM1-A: mode bootloader, bootloader version 1.0, "
              "application version 1.0\n");
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // part of what standard error says
};

class CliUsage : public testing::TestWithParam<UsageCase> {};

// Refused before anything goes to the network (no simulator runs here, and port 9 would not
// answer anyway).
TEST_P(CliUsage, ExitsWithTwo) {
    const UsageCase& c = GetParam();
    const ProcessOutput run = RunProgram(REFLASHER_CLI, c.args, kRunLimitMs);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, CliUsage,
    testing::Values(
        UsageCase{"NoCommand", {}, "Usage:"},
        UsageCase{"UnknownCommand", {"flash"}, "unknown command 'flash'"},
        UsageCase{"NoDevice", {"update", "--yes"}, "update needs --device NAME"},
        UsageCase{"DeviceWithoutName", {"query", "--device"}, "--device needs a value"},
        UsageCase{
            "UnknownOption", {"query", "--device", "A", "--fast"}, "unexpected argument '--fast'"},
        UsageCase{"TwoDevicesForQuery",
                  {"query", "--device", "A", "--device", "B"},
                  "query takes one --device"},
        UsageCase{"UpdateOptionForExit",
                  {"exit-bootload", "--device", "A", "--factory-defaults"},
                  "unexpected argument '--factory-defaults'"},
        UsageCase{"ParallelZero",
                  {"update", "--device", "A", "--parallel", "0", "--yes"},
                  "--parallel takes"},
        UsageCase{"ParallelWord",
                  {"update", "--device", "A", "--parallel", "two", "--yes"},
                  "--parallel takes"},
        UsageCase{"PortOutOfRange",
                  {"query", "--device", "A", "--conmon-port", "65536"},
                  "bad ConMon port"},
        UsageCase{
            "PortNegative", {"query", "--device", "A", "--conmon-port", "-1"}, "bad ConMon port"},
        UsageCase{"NameTooLong", {"query", "--device", std::string(256, 'x')}, "1 to 31 bytes"},
        UsageCase{"NameOverTheField",
                  {"update", "--device", std::string(32, 'x'), "--yes"},
                  "at most 31 characters"},
        UsageCase{"NameNotUtf8", {"query", "--device", "\xff\xfe"}, "UTF-8"},
        // Nobody to ask and no --yes: no unit is programmed unasked.
        UsageCase{"UpdateUnconfirmedWithoutTerminal",
                  {"update", "--device", "A", "--conmon-port", "9"},
                  "pass --yes"}),
    [](const testing::TestParamInfo<UsageCase>& row) { return std::string(row.param.name); });

}  // namespace
