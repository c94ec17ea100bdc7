// Without the local ConMon service every unit looks missing; reflasher-cli says which of the two
// it is.
#include <gtest/gtest.h>

#include "end_to_end_fixture.h"
#include "platform/udp_socket.h"

namespace {

// A loopback port that nothing listens on: bound once for its number, then closed again.
std::string FreePort() {
    int fd = -1;
    std::uint16_t port = 0;
    EXPECT_EQ(UdpOpenBound(kLoopbackAddress, 0, &fd), 0);
    EXPECT_EQ(UdpLocalPort(fd, &port), 0);
    SocketClose(fd);
    return std::to_string(port);
}

struct NoServiceCase {
    const char* name;
    std::vector<std::string> simArgs;  // none: no simulator, a port nobody listens on
    std::vector<std::string> command;
    int exitCode;
    const char* says;  // part of what the reader is told
    const char* doesNotSay;
};

class CliNoService : public CliEndToEnd, public testing::WithParamInterface<NoServiceCase> {};

TEST_P(CliNoService, SaysWhetherTheServiceOrTheUnitDoesNotAnswer) {
    const NoServiceCase& c = GetParam();
    std::vector<std::string> args = c.command;
    args.push_back("--conmon-port");
    if (c.simArgs.empty()) {
        args.push_back(FreePort());
    } else {
        StartSim(c.simArgs);
        args.push_back(sim.port());
    }
    const ProcessOutput run = RunProgram(REFLASHER_CLI, args, kRunLimitMs);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    const std::string told = run.out + run.err;
    EXPECT_NE(told.find(c.says), std::string::npos) << told;
    EXPECT_EQ(told.find(c.doesNotSay), std::string::npos) << told;
}

INSTANTIATE_TEST_SUITE_P(
    Services, CliNoService,
    testing::Values(
        // No service: its own outcome, nothing sent, and no count of records that never went.
        NoServiceCase{"NothingListens",
                      {},
                      {"update", "--device", "TKM1-A", "--yes"},
                      11,
                      "The local Dante ConMon service does not answer: nothing listens on",
                      "Records sent"},
        NoServiceCase{"SilentService",
                      {"--silent", "--unit", "TKM1-A:bootloader"},
                      {"query", "--device", "TKM1-A", "--json"},
                      11,
                      "The local Dante ConMon service does not answer on 127.0.0.1 port",
                      "\"message\":\"Not found\""},
        NoServiceCase{"NothingListensJson",
                      {},
                      {"update", "--device", "TKM1-A", "--yes", "--json"},
                      11,
                      R"("outcome":"no-service","exit_code":11,)",
                      "\"outcome\":\"no-response\""},
        // The service answers and only the unit is missing: that is what the reader hears.
        NoServiceCase{"OnlyTheUnitIsMissing",
                      {"--unit", "TKM1-A:bootloader"},
                      {"update", "--device", "TKM1-B", "--yes"},
                      3,
                      "cable is connected correctly.\nNothing was changed on the unit.",
                      "ConMon service"},
        NoServiceCase{"OnlyTheUnitIsMissingJson",
                      {"--unit", "TKM1-A:bootloader"},
                      {"enter-bootload", "--device", "TKM1-B", "--json"},
                      3,
                      R"("cause":"unit-silent")",
                      "ConMon service"}),
    [](const testing::TestParamInfo<NoServiceCase>& row) { return row.param.name; });

}  // namespace
