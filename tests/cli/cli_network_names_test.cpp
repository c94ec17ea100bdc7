// networks and select-network against reflasher-sim's manager service: the names it offers and
// the name asked for are shown with their control characters escaped, once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "end_to_end_fixture.h"

namespace {

// The simulator offers one interface whose name holds an ESC control sequence. The CLI must print
// that byte as the four characters \x1B, and only once, so the expected text shows a single
// backslash and no doubled escape.
TEST(CliNetworkNames, ShownEscapedOnce) {
    ChildProcess sim;
    ASSERT_TRUE(sim.start(REFLASHER_SIM,
                          {"--conmon-port", "0", "--manager-port", "0", "--manager-interface",
                           "et\x1b[2Jh0=00:1d:c1:00:00:01", "--manager-current", "et\x1b[2Jh0"}));
    // With port 0 the simulator picks its own manager port and prints it after this marker, so the
    // port is read from its output.
    const std::string marker = "ConMon manager service on 127.0.0.1:";
    ASSERT_TRUE(sim.readUntil(
        [&](const std::string& out) { return out.find(marker) != std::string::npos; }, 10000))
        << sim.output();
    // atoi reads the digits right after the marker and stops at the first non-digit, so any text
    // after the port on that line is ignored.
    const std::string port =
        std::to_string(std::atoi(sim.output().c_str() + sim.output().find(marker) + marker.size()));

    const ProcessOutput listed =
        RunProgram(REFLASHER_CLI, {"networks", "--manager-port", port}, kRunLimitMs);
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "* et\\x1B[2Jh0  00:1d:c1:00:00:01\n  None\n");

    // No network by this name is offered, so the CLI exits with 2. It escapes the requested name
    // and the offered list the same way, all on standard error.
    const ProcessOutput asked = RunProgram(
        REFLASHER_CLI, {"select-network", "wl\x1b[2Jan0", "--manager-port", port}, kRunLimitMs);
    EXPECT_EQ(asked.exitCode, 2);
    EXPECT_EQ(asked.err,
              "reflasher-cli: the manager offers no network 'wl\\x1B[2Jan0'; it offers:\n"
              "* et\\x1B[2Jh0  00:1d:c1:00:00:01\n  None\n");
    sim.signal(SIGTERM);
    sim.finish(5000);
}

}  // namespace
