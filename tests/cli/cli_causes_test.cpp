// An update that does not end as planned is never reported as a success: a unit that comes back
// with another version than the release's, and a local ConMon service that goes away part-way,
// each get their own outcome, cause, exit code, next step and history line.
#include <gtest/gtest.h>

#include <fstream>

#include "end_to_end_fixture.h"
#include "history/history_file.h"

namespace {

class CliCauses : public CliEndToEnd {
  protected:
    HistoryRead History() const {
        std::ifstream in(state_ + "/reflasher/history.jsonl");
        return ReadHistory(in);
    }
};

// The unit accepts every record but reports another version (or none) after its restart.
TEST_F(CliCauses, UnitBackWithoutTheReleasesVersionIsUnverified) {
    StartSim({"--unit", "OTHER:bootloader", "--unit-programmed-version", "1.0",  //
              "--unit", "OTHER-P:bootloader", "--unit-programmed-version", "1.0", "--unit",
              "NONE:bootloader", "--unit-programmed-version", "none"});
    struct Case {
        const char* device;
        const char* cause;
        const char* says;
    } cases[] = {
        {"OTHER", "other-version",
         "The firmware was updated, but the unit reports version 1.0, "
         "not V1.2. Query it again; if it still reports 1.0, run the "
         "update again."},
        {"NONE", "no-application", "the unit reports no application version, not V1.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const ProcessOutput json = Cli({"update", "--device", c.device, "--yes", "--json"});
        EXPECT_EQ(json.exitCode, 10) << json.out << json.err;
        const DeviceResult result = ResultOf(Events(json.out), c.device);
        EXPECT_EQ(result.exitCode, 10);
        EXPECT_EQ(result.cause, c.cause);
        EXPECT_EQ(result.recordsSent, 6249);
        EXPECT_NE(result.message.find(c.says), std::string::npos) << result.message;
        EXPECT_NE(json.out.find(R"("outcome":"unverified")"), std::string::npos) << json.out;
    }
    // A person's run: the same text, never the success line.
    const ProcessOutput plain = Cli({"update", "--device", "OTHER-P", "--yes"});
    EXPECT_EQ(plain.exitCode, 10) << plain.out << plain.err;
    EXPECT_NE(plain.err.find(cases[0].says), std::string::npos) << plain.err;
    EXPECT_EQ(plain.out.find("updated successfully"), std::string::npos) << plain.out;

    const HistoryRead history = History();
    ASSERT_EQ(history.entries.size(), 3u);
    for (const HistoryEntry& e : history.entries) {
        EXPECT_EQ(e.outcome, "unverified");
        EXPECT_EQ(e.exitCode, 10);
        EXPECT_EQ(e.release, "V1.2");
    }
    EXPECT_EQ(history.entries[0].afterApplication, "1.0");
}

// The local service goes away while the records go out: the way to the unit broke, not the
// unit; the reader learns that, and what the unit may be left in.
TEST_F(CliCauses, ServiceLostPartWayIsNotASilentUnit) {
    // Answers 5 ms late: the update takes seconds, long enough to be caught part-way.
    StartSim({"--unit", "TKM1-A:bootloader", "--delay-answers", "5"});
    ChildProcess cli;
    ASSERT_TRUE(cli.start(REFLASHER_CLI, {"update", "--device", "TKM1-A", "--yes", "--json",
                                          "--conmon-port", sim.port()}));
    ASSERT_TRUE(cli.readUntil(
        [](const std::string& out) { return out.find("\"done\":640,") != std::string::npos; },
        kRunLimitMs))
        << cli.output();
    sim.stop();
    const ProcessOutput run = cli.finish(kRunLimitMs);
    EXPECT_EQ(run.exitCode, 12) << run.out << run.err;
    const DeviceResult result = ResultOf(Events(run.out), "TKM1-A");
    EXPECT_EQ(result.cause, "service-lost");
    EXPECT_EQ(result.failedStep, "records");
    EXPECT_NE(result.message.find("The local Dante ConMon service stopped answering during the "
                                  "operation"),
              std::string::npos)
        << result.message;
    EXPECT_NE(result.message.find("The unit may be erased and partly programmed: run the update "
                                  "again."),
              std::string::npos)
        << result.message;
    EXPECT_EQ(result.message.find("The unit stopped answering"), std::string::npos)
        << result.message;
    const HistoryRead history = History();
    ASSERT_EQ(history.entries.size(), 1u);
    EXPECT_EQ(history.entries[0].outcome, "link-lost");
    EXPECT_EQ(history.entries[0].exitCode, 12);
}

}  // namespace
