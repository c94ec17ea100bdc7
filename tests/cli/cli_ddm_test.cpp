// reflasher-cli in a managed Dante domain, against reflasher-sim playing the Domain Manager:
// --ddm, --user and --domain log in and make the domain current, the password comes from the
// environment, and the unit is updated, queried and found through the Domain Manager.
#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_ddm_fixture.h"

namespace {

// The plan lines of update --all --json: what it does with each unit it found.
std::map<std::string, std::string> PlannedActions(const std::string& out) {
    std::map<std::string, std::string> actions;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        json_error_t error;
        json_t* o = json_loads(line.c_str(), 0, &error);
        const char* event = json_string_value(json_object_get(o, "event"));
        if (event != nullptr && std::string(event) == "plan")
            actions[json_string_value(json_object_get(o, "device"))] =
                json_string_value(json_object_get(o, "action"));
        json_decref(o);
    }
    return actions;
}

TEST_F(CliDdm, UpdateThroughTheDomainManagerProgramsTheReleaseByteForByte) {
    const std::string image = TempPath("image.hex");
    ASSERT_TRUE(startDdm({"--unit", "TKM1-A:bootloader", "--unit-image-out", image}));
    const ProcessOutput run =
        CliIn("Studio A", {"update", "--device", "TKM1-A", "--json", "--yes"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const DeviceResult result = ResultOf(Events(run.out), "TKM1-A");
    EXPECT_EQ(result.message, "The firmware updated successfully.");
    EXPECT_EQ(result.recordsSent, 6249);
    EXPECT_EQ(result.mode, "application");  // the follow-up query, through the Domain Manager too

    const ProcessOutput simulated = finish();
    EXPECT_NE(
        simulated.out.find("unit TKM1-A: 1 erase(s), 782 block(s), 6249 record(s), programming "
                           "complete"),
        std::string::npos)
        << simulated.out;
    // Every command reached the unit through the Domain Manager's relays.
    const std::string relayed = "Domain Manager relayed ";
    const std::size_t at = simulated.out.find(relayed);
    ASSERT_NE(at, std::string::npos) << simulated.out;
    EXPECT_GT(std::atoi(simulated.out.c_str() + at + relayed.size()), 782) << simulated.out;
    EXPECT_TRUE(ReadFile(image) == ReadFile(REFLASHER_RELEASE_HEX));
}

TEST_F(CliDdm, DiscoverListsTheDomainsUnitsAndQueryAnswersThroughIt) {
    ASSERT_TRUE(startDdm({"--unit", "TKM1-A:bootloader", "--unit", "TKM1-B:application"}));
    const ProcessOutput found = CliIn("Studio A", {"discover", "--seconds", "1"});
    ASSERT_EQ(found.exitCode, 0) << found.out << found.err;
    EXPECT_EQ(found.out, "TKM1-A\nTKM1-B\n");

    const ProcessOutput query = CliIn("Studio A", {"query", "--device", "TKM1-B", "--json"});
    ASSERT_EQ(query.exitCode, 0) << query.out << query.err;
    EXPECT_EQ(ResultOf(Events(query.out), "TKM1-B").mode, "application");

    // A domain the Domain Manager does not have: nothing is tried on the unit.
    const ProcessOutput wrong = CliIn("Studio Z", {"query", "--device", "TKM1-B", "--json"});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("no domain named \"Studio Z\""), std::string::npos) << wrong.err;
}

// A whole site inside the domain: the parent logs in and browses the domain, the plan's queries
// and the update log in on their own; only the older unit is updated, through the Domain
// Manager. --verbose shows the login's steps, and the password never shows.
TEST_F(CliDdm, UpdateAllInTheDomainUpdatesItsOlderUnitsOnly) {
    const std::string password = "Pw-7x9Q";
    setenv("REFLASHER_DDM_PASSWORD", password.c_str(), 1);
    const std::string image = TempPath("image.hex");
    ASSERT_TRUE(
        startDdm({"--ddm-user", "admin:" + password, "--unit", "OLD:bootloader", "--unit-image-out",
                  image, "--unit", "SAME:bootloader", "--unit-app-version", "1.2"}));
    const ProcessOutput run =
        CliIn("Studio A", {"update", "--all", "--seconds", "1", "--yes", "--json", "--verbose"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(PlannedActions(run.out),
              (std::map<std::string, std::string>{{"OLD", "update"}, {"SAME", "skip"}}))
        << run.out;
    const std::vector<DecodedEvent> events = Events(run.out);
    EXPECT_EQ(ResultOf(events, "OLD").recordsSent, 6249);
    EXPECT_EQ(run.out.substr(run.out.rfind('{')),
              "{\"event\":\"summary\",\"schema\":1,\"outcome\":\"success\",\"exit_code\":0,"
              "\"dry_run\":false,\"given\":2,\"updated\":1,\"skipped\":1,\"failed\":0}\n");
    EXPECT_NE(run.err.find("Connected to Domain Manager\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Current domain: Studio A\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(password), std::string::npos);
    EXPECT_EQ(run.out.find(password), std::string::npos);

    const ProcessOutput simulated = finish();
    EXPECT_NE(simulated.out.find("unit OLD: 1 erase(s), 782 block(s), 6249 record(s)"),
              std::string::npos)
        << simulated.out;
    EXPECT_NE(simulated.out.find("unit SAME: 0 erase(s)"), std::string::npos) << simulated.out;
    EXPECT_GT(Relayed(simulated.out), 782) << simulated.out;
    EXPECT_TRUE(ReadFile(image) == ReadFile(REFLASHER_RELEASE_HEX));
}

// A domain the Domain Manager does not list ends update --all as it ends discover: the same
// sentence and exit code, without the login's lines, and nothing sent to any unit.
TEST_F(CliDdm, UpdateAllAndDiscoverRefuseAnUnknownDomainAlike) {
    ASSERT_TRUE(startDdm({"--unit", "OLD:bootloader"}));
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"update", "--all", "--seconds", "1", "--yes", "--json"},
          std::vector<std::string>{"discover", "--seconds", "1"}}) {
        const ProcessOutput run = CliIn("Studio Z", command);
        EXPECT_EQ(run.exitCode, 1) << command[0];
        EXPECT_EQ(run.out, "") << command[0];
        EXPECT_EQ(run.err,
                  "reflasher-cli: The Dante Domain Manager has no domain named \"Studio Z\".\n")
            << command[0];
    }
    const ProcessOutput simulated = finish();
    EXPECT_EQ(Relayed(simulated.out), 0) << simulated.out;
    EXPECT_NE(simulated.out.find("unit OLD: 0 erase(s)"), std::string::npos) << simulated.out;
}

}  // namespace
