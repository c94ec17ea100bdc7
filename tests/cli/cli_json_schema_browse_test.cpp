// The JSON lines of the commands that browse (update --all --dry-run, discover with and
// without --versions), run against units that reflasher-sim announces through the harness's
// avahi-daemon, checked against the documented schema.
#include <gtest/gtest.h>

#include <string>

#include "end_to_end_fixture.h"
#include "json_schema_check.h"
#include "tests/discovery/dnssd_pump.h"

namespace {

class BrowseJson : public CliEndToEnd {
  protected:
    void SetUp() override {
        REQUIRE_DNSSD_HARNESS();
        CliEndToEnd::SetUp();
    }
};

TEST_F(BrowseJson, DryRunPlanAndDiscoverFollowTheSchema) {
    StartSim({"--advertise", "--advertise-extra", "1", "--unit", "OLD:bootloader", "--unit",
              "BARE:bootloader", "--unit-app-version", "none", "--unit", "SAME:application",
              "--unit-app-version", "1.2", "--unit", "SILENT:bootloader", "--unit-silent"});
    std::string all;
    ProcessOutput run =
        Cli({"update", "--all", "--network", "lo", "--seconds", "2", "--dry-run", "--json"});
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    // The plan of five units: two it would update, SAME and the other model's unit left alone,
    // SILENT with a problem.
    EXPECT_NE(run.out.find(R"("dry_run":true,"given":5,"updated":2,"skipped":2,"failed":1})"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(R"("device":"BARE","manufacturer":"VornaE","model":8,)"
                           R"("mode":"bootloader","bootloader_version":"1.0",)"
                           R"("application_version":null,"release_version":"1.2")"),
              std::string::npos)
        << run.out;
    all += run.out;

    run = RunProgram(REFLASHER_CLI, {"discover", "--network", "lo", "--seconds", "2", "--json"},
                     kRunLimitMs);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    all += run.out;
    run = Cli({"discover", "--network", "lo", "--seconds", "2", "--json", "--versions"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // SILENT never answers its query: what it runs is not known.
    EXPECT_NE(run.out.find(R"("device":"SILENT","manufacturer":"VornaE","model":8,"mode":null,)"),
              std::string::npos)
        << run.out;
    all += run.out;

    EXPECT_EQ(all.find(R"(version":"Not found")"), std::string::npos) << all;
    EXPECT_EQ(all.find(R"(mode":"not found")"), std::string::npos) << all;
    std::string events;
    ExpectLinesFollowSchema(all, TempPath("lines.jsonl"), &events);
    EXPECT_EQ(events, "plan=5 summary=1 unit=8\n");
}

}  // namespace
