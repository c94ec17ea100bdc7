// update --all against a mixed fleet that reflasher-sim hosts and announces through the
// harness's avahi-daemon: the plan, the dry run, the confirmation, the parallel update with its
// history, and a unit whose model changes between the plan and its update.
#include <gtest/gtest.h>
#include <jansson.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "end_to_end_fixture.h"
#include "history/history_file.h"
#include "tests/discovery/dnssd_pump.h"

namespace {

// One plan line of --json, read back.
struct PlanLine {
    std::string action;
    std::string compared;
    bool enter = false;
    std::string reason;
};

std::map<std::string, PlanLine> PlanOf(const std::string& out) {
    std::map<std::string, PlanLine> plan;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        json_error_t error;
        json_t* o = json_loads(line.c_str(), 0, &error);
        if (o == nullptr) continue;
        const char* event = json_string_value(json_object_get(o, "event"));
        if (event != nullptr && std::string(event) == "plan") {
            PlanLine p;
            p.action = json_string_value(json_object_get(o, "action"));
            const char* compared = json_string_value(json_object_get(o, "compared"));
            p.compared = compared ? compared : "-";
            p.enter = json_is_true(json_object_get(o, "enter_bootloader"));
            const char* reason = json_string_value(json_object_get(o, "reason"));
            p.reason = reason ? reason : "";
            plan[json_string_value(json_object_get(o, "device"))] = p;
        }
        json_decref(o);
    }
    return plan;
}

class UpdateAll : public CliEndToEnd {
  protected:
    void SetUp() override {
        REQUIRE_DNSSD_HARNESS();
        CliEndToEnd::SetUp();
    }

    ProcessOutput All(std::vector<std::string> args) {
        args.insert(args.begin(), {"update", "--all", "--network", "lo", "--seconds", "2"});
        return Cli(args);
    }

    HistoryRead History() const {
        std::ifstream in(state_ + "/reflasher/history.jsonl");
        return ReadHistory(in);
    }
};

// Every kind of unit a site holds; the plan updates the two older units of the model only, and
// neither the dry run nor a run nobody confirmed changes anything.
TEST_F(UpdateAll, PlanPicksTheOlderUnitsAndTheDryRunChangesNothing) {
    StartSim({"--advertise",
              "--advertise-extra",
              "1",
              "--unit",
              "OLD:bootloader",
              "--unit",
              "APP:application",
              "--unit-app-version",
              "1.1",
              "--unit",
              "SAME:bootloader",
              "--unit-app-version",
              "1.2",
              "--unit",
              "NEWER:application",
              "--unit-app-version",
              "1.3",
              "--unit",
              "SILENT:bootloader",
              "--unit-silent",
              "--unit",
              "OTHER:bootloader",
              "--unit-model",
              "TKM-9"});
    ProcessOutput run = All({"--dry-run", "--json"});
    // Another model answering under a unit's name is the worst the plan found.
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    const std::map<std::string, PlanLine> plan = PlanOf(run.out);
    ASSERT_EQ(plan.size(), 7u) << run.out;
    std::vector<std::string> updated;
    for (const auto& [device, line] : plan)
        if (line.action == "update") updated.push_back(device);
    EXPECT_EQ(updated, (std::vector<std::string>{"APP", "OLD"}));
    EXPECT_TRUE(plan.at("APP").enter);
    EXPECT_FALSE(plan.at("OLD").enter);
    EXPECT_EQ(plan.at("OLD").compared, "older");
    EXPECT_EQ(plan.at("SAME").compared, "same");
    EXPECT_NE(plan.at("SAME").reason.find("--include-same"), std::string::npos);
    EXPECT_EQ(plan.at("NEWER").compared, "newer");
    EXPECT_NE(plan.at("NEWER").reason.find("--force-older"), std::string::npos);
    EXPECT_NE(plan.at("SILENT").reason.find("did not answer"), std::string::npos);
    EXPECT_NE(plan.at("OTHER").reason.find("\"TKM-9\""), std::string::npos);
    EXPECT_NE(plan.at("Extra-Unit-1").reason.find("another model"), std::string::npos);
    EXPECT_EQ(run.out.substr(run.out.rfind('{')),
              "{\"event\":\"summary\",\"schema\":1,\"outcome\":\"wrong-response\","
              "\"exit_code\":4,\"dry_run\":true,\"given\":7,\"updated\":2,\"skipped\":3,"
              "\"failed\":2}\n");

    // Without a terminal to ask on and without --yes: the plan, and a refusal.
    run = All({});
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("pass --yes"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("7 units found on lo, 2 to update to the release V1.2"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("enter bootloader, update, run application"), std::string::npos)
        << run.out;

    const std::string simOut = sim.stop().out;
    for (const char* unit : {"OLD", "APP", "SAME", "NEWER", "SILENT", "OTHER"})
        EXPECT_NE(simOut.find(std::string("unit ") + unit + ": 0 erase(s)"), std::string::npos)
            << unit << "\n"
            << simOut;
    EXPECT_TRUE(History().entries.empty());
}

// A parallel run updates the older units, the one found in its application through its
// bootloader; the unit whose model changed after the plan is refused before any erase; the
// history holds one line per unit the run touched or held back.
TEST_F(UpdateAll, ParallelRunUpdatesThePlanAndRefusesAUnitThatChangedModel) {
    // SWAP gives another model from its third ReadBootInfo answer on: the plan's query and its
    // identity read take the first two. It runs its application, so a run that did not look
    // again would restart it into its bootloader before the update's own check refused it.
    StartSim({"--advertise",
              "--unit",
              "OLD1:bootloader",
              "--unit-programmed-version",
              "1.2",
              "--unit",
              "OLD2:bootloader",
              "--unit-app-version",
              "none",
              "--unit-programmed-version",
              "1.2",
              "--unit",
              "APP:application",
              "--unit-app-version",
              "1.1",
              "--unit-programmed-version",
              "1.2",
              "--unit",
              "SAME:bootloader",
              "--unit-app-version",
              "1.2",
              "--unit",
              "NEWER:bootloader",
              "--unit-app-version",
              "1.3",
              "--unit",
              "SWAP:application",
              "--unit-model-after",
              "2:TKM-7"});
    const ProcessOutput run = All({"--parallel", "4", "--yes", "--json"});
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    const std::map<std::string, PlanLine> plan = PlanOf(run.out);
    EXPECT_EQ(plan.at("SWAP").action, "update") << "the plan found a TKM-1 under SWAP";
    EXPECT_EQ(run.out.substr(run.out.rfind('{')),
              "{\"event\":\"summary\",\"schema\":1,\"outcome\":\"wrong-response\","
              "\"exit_code\":4,\"dry_run\":false,\"given\":6,\"updated\":3,\"skipped\":2,"
              "\"failed\":1}\n");
    const std::vector<DecodedEvent> events = Events(run.out);
    for (const char* unit : {"OLD1", "OLD2", "APP"}) {
        const DeviceResult r = ResultOf(events, unit);
        EXPECT_EQ(r.exitCode, 0) << unit << ": " << r.message;
        EXPECT_EQ(r.mode, "application") << unit;
        EXPECT_EQ(r.applicationVersion, "1.2") << unit;
    }
    const DeviceResult swap = ResultOf(events, "SWAP");
    EXPECT_EQ(swap.exitCode, 4);
    EXPECT_NE(swap.message.find("(model \"TKM-7\"); nothing was changed"), std::string::npos)
        << swap.message;
    // Still in its application: not restarted.
    const ProcessOutput query = Cli({"query", "--device", "SWAP", "--json"});
    EXPECT_EQ(ResultOf(Events(query.out), "SWAP").mode, "application") << query.out;

    const std::string simOut = sim.stop().out;
    for (const char* unit : {"OLD1", "OLD2", "APP"})
        EXPECT_NE(simOut.find(std::string("unit ") + unit + ": 1 erase(s), 782 block(s)"),
                  std::string::npos)
            << unit << "\n"
            << simOut;
    for (const char* unit : {"SAME", "NEWER", "SWAP"})
        EXPECT_NE(simOut.find(std::string("unit ") + unit + ": 0 erase(s)"), std::string::npos)
            << unit << "\n"
            << simOut;

    const HistoryRead history = History();
    EXPECT_EQ(history.damagedLine, 0u);
    EXPECT_EQ(history.entries.size(), 6u);
    std::map<std::string, std::vector<HistoryEntry>> byDevice;
    for (const HistoryEntry& e : history.entries) byDevice[e.device].push_back(e);
    const struct {
        const char* device;
        const char* outcome;
        const char* beforeMode;
        const char* beforeApplication;
    } expected[] = {
        {"OLD1", "success", "bootloader", "1.0"},  {"OLD2", "success", "bootloader", "Not found"},
        {"APP", "success", "application", "1.1"},  {"SAME", "skipped", "bootloader", "1.2"},
        {"NEWER", "skipped", "bootloader", "1.3"}, {"SWAP", "wrong-response", "application", "1.0"},
    };
    for (const auto& x : expected) {
        ASSERT_EQ(byDevice[x.device].size(), 1u) << x.device;
        const HistoryEntry& e = byDevice[x.device].front();
        EXPECT_EQ(e.operation, "update") << x.device;
        EXPECT_EQ(e.outcome, x.outcome) << x.device;
        EXPECT_EQ(e.beforeMode, x.beforeMode) << x.device;
        EXPECT_EQ(e.beforeApplication, x.beforeApplication) << x.device;
        EXPECT_EQ(e.release, "V1.2") << x.device;
        if (e.outcome == "success") {
            EXPECT_EQ(e.afterMode, "application") << x.device;
            EXPECT_EQ(e.afterApplication, "1.2") << x.device;
            EXPECT_EQ(e.recordsSent, 6249) << x.device;
        } else {
            EXPECT_EQ(e.recordsSent, 0) << x.device;
        }
    }
}

}  // namespace

namespace {

// A unit's name with a control character, as it comes through DNS-SD, is shown escaped once by
// every command that lists it: never the raw byte (a terminal would obey it), never the escape
// escaped again ("\x5C" for its backslash).
TEST_F(UpdateAll, ANetworkNameWithAControlCharacterIsEscapedOnce) {
    const std::string name = "TKM1-E\x1b[31mX";
    StartSim({"--advertise", "--unit", name + ":bootloader"});
    const ProcessOutput listed =
        Cli({"discover", "--network", "lo", "--seconds", "2", "--versions"});
    const ProcessOutput planned = All({"--dry-run"});
    for (const ProcessOutput* run : {&listed, &planned}) {
        EXPECT_EQ(run->exitCode, 0) << run->out << run->err;
        const std::string shown = run->out + run->err;
        EXPECT_NE(shown.find("TKM1-E\\x1B[31mX "), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\\x5C"), std::string::npos) << shown;
    }
    // JSON keeps the name as it is, for a program to use (the encoder escapes it its own way).
    const ProcessOutput json = All({"--dry-run", "--json"});
    EXPECT_NE(json.out.find("\"device\":\"TKM1-E\\u001B[31mX\""), std::string::npos) << json.out;
}

}  // namespace
