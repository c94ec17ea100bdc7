// A stop signal at any moment of reflasher-cli gives the interrupted outcome with a line that
// says what the unit may be left in, and only what it may really be left in; once the result
// is out, a signal changes nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "end_to_end_fixture.h"

namespace {

class CliSignal : public CliEndToEnd {
  protected:
    // Waits until `done` holds, looking every few milliseconds, at most `limitMs`.
    template <class Done>
    static bool WaitFor(Done done, int limitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

// Before anything was changed: the version guard is still asking a unit that does not answer.
TEST_F(CliSignal, BeforeTheUnitIsChangedTheLineSaysNothingWasChanged) {
    StartSim({"--unit", "U1:bootloader", "--unit-silent"});
    // SIGHUP stops a run unless it is ignored (as under nohup), which a child inherits.
    struct sigaction hangup {};
    sigaction(SIGHUP, nullptr, &hangup);
    std::vector<int> signals = {SIGINT, SIGTERM};
    if (hangup.sa_handler != SIG_IGN) signals.push_back(SIGHUP);
    for (const int number : signals) {
        SCOPED_TRACE(number);
        ChildProcess cli;
        ASSERT_TRUE(cli.start(REFLASHER_CLI, {"update", "--device", "U1", "--yes", "--json",
                                              "--conmon-port", sim.port()}));
        // The version guard's query runs in a child of its own: the command is well under way.
        ASSERT_TRUE(WaitFor([&] { return !ChildrenOf(cli.pid()).empty(); }, kRunLimitMs));
        cli.signal(number);
        const ProcessOutput stopped = cli.finish(5000);
        EXPECT_EQ(stopped.exitCode, 7) << stopped.out << stopped.err;
        const DeviceResult result = ResultOf(Events(stopped.out), "U1");
        EXPECT_EQ(result.exitCode, 7);
        // Still asking who the unit is, or already trying to reach it for the update.
        EXPECT_NE(result.message.find("othing was changed on the unit."), std::string::npos)
            << result.message;
    }
    // Several units: each one's line, and the summary counts them all.
    {
        ChildProcess cli;
        ASSERT_TRUE(cli.start(REFLASHER_CLI, {"update", "--device", "U1", "--device", "U2", "--yes",
                                              "--json", "--conmon-port", sim.port()}));
        ASSERT_TRUE(WaitFor([&] { return !ChildrenOf(cli.pid()).empty(); }, kRunLimitMs));
        cli.signal(SIGTERM);
        const ProcessOutput stopped = cli.finish(5000);
        EXPECT_EQ(stopped.exitCode, 7) << stopped.out << stopped.err;
        const std::vector<DecodedEvent> events = Events(stopped.out);
        EXPECT_EQ(ResultOf(events, "U1").exitCode, 7);
        EXPECT_EQ(ResultOf(events, "U2").exitCode, 7);
        EXPECT_NE(stopped.out.find(R"("exit_code":7,"dry_run":false,"given":2,"updated":0,)"
                                   R"("skipped":0,"failed":2})"),
                  std::string::npos)
            << stopped.out;
    }
    // A person's run: the unit's line is a failure text, on standard error.
    ChildProcess cli;
    ASSERT_TRUE(cli.start(REFLASHER_CLI,
                          {"update", "--device", "U1", "--yes", "--conmon-port", sim.port()}));
    ASSERT_TRUE(WaitFor([&] { return !ChildrenOf(cli.pid()).empty(); }, kRunLimitMs));
    cli.signal(SIGTERM);
    const ProcessOutput stopped = cli.finish(5000);
    EXPECT_EQ(stopped.exitCode, 7) << stopped.out << stopped.err;
    EXPECT_NE(stopped.err.find("U1: "), std::string::npos) << stopped.err;
    EXPECT_NE(stopped.err.find("othing was changed on the unit."), std::string::npos)
        << stopped.err;
    EXPECT_EQ(stopped.out.find("othing was changed"), std::string::npos) << stopped.out;
    EXPECT_NE(sim.stop().out.find("unit U1: 0 erase(s)"), std::string::npos);
}

// After every record went out, while the unit restarts, the unit is not "erased and partly
// programmed": the line says what it is.
TEST_F(CliSignal, DuringTheRestartAfterTheUpdateTheLineSaysSo) {
    // The application takes 20 s to answer after the update: the restart wait is long.
    StartSim({"--unit", "U1:bootloader", "--unit-restart-ms", "20000"});
    ChildProcess cli;
    ASSERT_TRUE(cli.start(REFLASHER_CLI, {"update", "--device", "U1", "--yes", "--json",
                                          "--conmon-port", sim.port()}));
    ASSERT_TRUE(cli.readUntil(
        [](const std::string& out) {
            return out.find("Waiting for the unit to restart") != std::string::npos;
        },
        kRunLimitMs))
        << cli.output();
    cli.signal(SIGTERM);
    const ProcessOutput stopped = cli.finish(5000);
    EXPECT_EQ(stopped.exitCode, 7) << stopped.out << stopped.err;
    const DeviceResult result = ResultOf(Events(stopped.out), "U1");
    EXPECT_EQ(result.exitCode, 7);
    EXPECT_EQ(result.recordsSent, 6249);
    EXPECT_EQ(result.message.find("erased"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("restarted after its update"), std::string::npos)
        << result.message;
    EXPECT_NE(sim.stop().out.find("6249 record(s), programming complete"), std::string::npos);
}

// The result is out, the process is still writing its history (held up by another process's
// lock on it): a signal now keeps the result's outcome and exit code, and the history's wait is
// bounded, costing a warning.
TEST_F(CliSignal, AfterTheResultLineASignalChangesNothing) {
    StartSim({"--unit", "U1:bootloader"});
    const std::string folder = state_ + "/reflasher";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const int history =
        open((folder + "/history.jsonl").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(history, 0);
    ASSERT_EQ(flock(history, LOCK_EX), 0);
    ChildProcess cli;
    ASSERT_TRUE(cli.start(REFLASHER_CLI, {"update", "--device", "U1", "--yes", "--json",
                                          "--conmon-port", sim.port()}));
    ASSERT_TRUE(cli.readUntil(
        [](const std::string& out) {
            return out.find("\"event\":\"result\"") != std::string::npos;
        },
        kRunLimitMs))
        << cli.output();
    cli.signal(SIGTERM);
    const ProcessOutput done = cli.finish(10000);
    close(history);
    EXPECT_EQ(done.exitCode, 0) << done.out << done.err;
    const DeviceResult result = ResultOf(Events(done.out), "U1");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(done.out.find("interrupted"), std::string::npos) << done.out;
    EXPECT_NE(done.err.find("warning: the history was not written"), std::string::npos) << done.err;
}

}  // namespace
