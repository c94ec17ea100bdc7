// Stopping reflasher-cli part-way through an update stops the update: no process of the run
// survives it, the simulated unit hears nothing more, the unit is reported as interrupted with
// what it may be left in, and running the update again programs the whole image.
#include <poll.h>
#include <sys/syscall.h>

#include <chrono>
#include <thread>

#include "end_to_end_fixture.h"

namespace {

// Whether the process behind `pidfd` ends within `limitMs`.
bool EndsWithin(int pidfd, int limitMs) {
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, limitMs) == 1;
}

// The datagrams the simulated ConMon service has taken in so far, by its log.
std::size_t Received(const std::string& log) {
    std::size_t count = 0;
    for (std::size_t at = log.find("conmon-sim: <-"); at != std::string::npos;
         at = log.find("conmon-sim: <-", at + 1))
        ++count;
    return count;
}

struct InterruptCase {
    const char* name;
    bool json;         // --json for the one unit: the unit runs in the reflasher-cli process
    int signal;        // sent to reflasher-cli; 0: its standard output is closed instead
    int exitCode;      // -1: it dies by the signal
    const char* said;  // part of what it printed (either stream)
    bool retry;        // run the update again afterwards
};

class CliInterrupt : public CliEndToEnd, public testing::WithParamInterface<InterruptCase> {};

TEST_P(CliInterrupt, StopsTheUpdateAndTheRetryProgramsTheUnit) {
    const InterruptCase& c = GetParam();
    const std::string image = TempPath("image.hex");
    const std::string log = TempPath("sim.log");
    // Answers 5 ms late: the update takes seconds, long enough to be caught part-way.
    ASSERT_TRUE(sim.start(
        {"--unit", "TKM1-A:bootloader", "--unit-image-out", image, "--delay-answers", "5"}, log));
    std::vector<std::string> args = {"update", "--device",      "TKM1-A",
                                     "--yes",  "--conmon-port", sim.port()};
    if (c.json) args.push_back("--json");
    ChildProcess cli;
    ASSERT_TRUE(cli.start(REFLASHER_CLI, args));
    ASSERT_TRUE(cli.readUntil(
        [&](const std::string& out) {
            return out.find(c.json ? "\"done\":640," : "(10%)") != std::string::npos;
        },
        kRunLimitMs))
        << cli.output();

    // Every process of the run, watched from before the stop.
    std::vector<pid_t> run = ChildrenOf(cli.pid());
    EXPECT_EQ(run.size(), c.json ? 0u : 1u) << "a person's run updates the unit in a child";
    run.push_back(cli.pid());
    std::vector<int> pidfds;
    for (pid_t pid : run) {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        ASSERT_GE(fd, 0) << "process " << pid << " ended before the stop";
        pidfds.push_back(fd);
    }

    if (c.signal)
        cli.signal(c.signal);
    else
        cli.closeOutput();
    for (std::size_t i = 0; i < pidfds.size(); ++i) {
        EXPECT_TRUE(EndsWithin(pidfds[i], 5000)) << "process " << run[i] << " survived the stop";
        close(pidfds[i]);
    }
    // At most what was already on its way arrives after the last process ended, and within a
    // second nothing at all.
    const std::size_t atEnd = Received(ReadFile(log));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t afterASecond = Received(ReadFile(log));
    EXPECT_LE(afterASecond - atEnd, 2u);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(Received(ReadFile(log)), afterASecond) << "the unit still hears from the run";

    const ProcessOutput stopped = cli.finish(5000);
    EXPECT_EQ(stopped.exitCode, c.exitCode) << stopped.out << stopped.err;
    EXPECT_NE((stopped.out + stopped.err).find(c.said), std::string::npos)
        << stopped.out << stopped.err;
    if (c.json) {
        const DeviceResult result = ResultOf(Events(stopped.out), "TKM1-A");
        EXPECT_EQ(result.exitCode, 7);
        EXPECT_GE(result.recordsSent, 640);
        EXPECT_LT(result.recordsSent, 6249);
    }
    if (!c.retry) return;

    const ProcessOutput again = Cli({"update", "--device", "TKM1-A", "--yes", "--json"});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(ResultOf(Events(again.out), "TKM1-A").recordsSent, 6249);
    const ProcessOutput simRun = sim.stop();
    EXPECT_NE(simRun.out.find("unit TKM1-A: 2 erase(s), "), std::string::npos) << simRun.out;
    EXPECT_NE(simRun.out.find("6249 record(s), programming complete"), std::string::npos)
        << simRun.out;
    EXPECT_TRUE(ReadFile(image) == ReadFile(REFLASHER_RELEASE_HEX))
        << "the unit holds the release exactly, nothing of the stopped run mixed in";
}

constexpr char kUpdateAgain[] =
    "Interrupted. The unit may be erased and partly programmed: run the update again.";

INSTANTIATE_TEST_SUITE_P(
    Stops, CliInterrupt,
    testing::Values(InterruptCase{"CtrlC", false, SIGINT, 7, kUpdateAgain, false},
                    InterruptCase{"Terminated", false, SIGTERM, 7, kUpdateAgain, false},
                    // Nothing of the run can report; the unit's process dies with it.
                    InterruptCase{"Killed", false, SIGKILL, -1, "TKM1-A: Application", true},
                    InterruptCase{"OutputClosed", false, 0, 7, "stopped (standard output closed)",
                                  true},
                    InterruptCase{"OneUnitInJson", true, SIGTERM, 7, kUpdateAgain, false}),
    [](const testing::TestParamInfo<InterruptCase>& row) { return std::string(row.param.name); });

}  // namespace
