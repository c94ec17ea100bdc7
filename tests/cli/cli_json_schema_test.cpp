// The JSON lines of query, update (several units, one held back by the version guard), history
// and info, as the programs really write them, checked against the documented schema; and the
// values a reader branches on: nulls for what is unknown, one version form, counts that add up.
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>
#include <vector>

#include "end_to_end_fixture.h"
#include "json_schema_check.h"

namespace {

// The summary line's counts, "given/updated/skipped/failed"; empty without exactly one summary.
std::string SummaryCountsOf(const std::string& out) {
    std::istringstream lines(out);
    std::string found;
    int summaries = 0;
    for (std::string line; std::getline(lines, line);) {
        json_error_t error;
        json_t* o = json_loads(line.c_str(), 0, &error);
        if (o == nullptr) continue;
        const char* event = json_string_value(json_object_get(o, "event"));
        if (event != nullptr && std::string(event) == "summary") {
            ++summaries;
            found.clear();
            for (const char* key : {"given", "updated", "skipped", "failed"})
                found += (found.empty() ? "" : "/") +
                         std::to_string(json_integer_value(json_object_get(o, key)));
        }
        json_decref(o);
    }
    return summaries == 1 ? found : std::string();
}

TEST_F(CliEndToEnd, JsonOfQueryUpdateHistoryAndInfoFollowsTheSchema) {
    // The updates of OLD (programmed) and SAME (held back, twice), and OLD held back once.
    constexpr int kHistoryLines = 4;
    StartSim({"--unit", "OLD:bootloader", "--unit", "SAME:bootloader", "--unit-app-version", "1.2",
              "--unit", "APP:application", "--unit-app-version", "1.1", "--unit", "BARE:bootloader",
              "--unit-app-version", "none"});
    std::string all;

    // NOBODY is not there: its unit has no mode and no versions, written as null.
    ProcessOutput run = Cli({"query", "--device", "NOBODY", "--json"});
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.out.find(R"("unit":{"mode":null,"bootloader_version":null,)"
                           R"("application_version":null})"),
              std::string::npos)
        << run.out;
    all += run.out;
    // In its bootloader without an application: that version alone is null.
    run = Cli({"query", "--device", "BARE", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(R"("unit":{"mode":"bootloader","bootloader_version":"1.0",)"
                           R"("application_version":null,"model":"TKM-1")"),
              std::string::npos)
        << run.out;
    all += run.out;
    run = Cli({"query", "--device", "APP", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(R"("application_version":"1.1")"), std::string::npos) << run.out;
    all += run.out;

    // SAME runs the release already: held back by the guard, counted as skipped.
    run = Cli({"update", "--device", "OLD", "--device", "SAME", "--yes", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(SummaryCountsOf(run.out), "2/1/1/0") << run.out;
    EXPECT_EQ(ResultOf(Events(run.out), "SAME").exitCode, 8);
    EXPECT_EQ(ResultOf(Events(run.out), "OLD").applicationVersion, "1.2");
    all += run.out;

    // Both held back: the summary still counts the units given.
    run = Cli({"update", "--device", "SAME", "--device", "OLD", "--yes", "--json"});
    EXPECT_EQ(run.exitCode, 8) << run.out << run.err;
    EXPECT_EQ(SummaryCountsOf(run.out), "2/0/2/0") << run.out;
    all += run.out;

    run = RunProgram(REFLASHER_CLI, {"history", "--json"}, kRunLimitMs);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(R"("before_application_version":"1.0")"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"("release":"1.2")"), std::string::npos) << run.out;
    all += run.out;

    run = RunProgram(REFLASHER_CLI, {"info", "--json"}, kRunLimitMs);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    all += run.out;

    // One form for every version and no text standing in for "unknown" (the messages are the
    // window's texts and may say "Not found").
    EXPECT_EQ(all.find(R"(version":"Not found")"), std::string::npos) << all;
    EXPECT_EQ(all.find(R"(mode":"not found")"), std::string::npos) << all;
    EXPECT_EQ(all.find("\"V1."), std::string::npos) << all;
    std::string events;
    ExpectLinesFollowSchema(all, TempPath("lines.jsonl"), &events);
    EXPECT_EQ(events.substr(0, events.find("progress=")),
              "history=" + std::to_string(kHistoryLines) + " info=1 ")
        << events;
    EXPECT_EQ(events.substr(events.find(" result=")), " result=7 summary=2\n") << events;
}

// The checker itself: it must refuse what the schema and the counts forbid, or the test above
// could not fail.
TEST_F(CliEndToEnd, SchemaCheckRefusesLinesThatBreakTheContract) {
    const std::vector<std::string> broken = {
        R"({"event":"result","schema":1,"device":"A","outcome":"success","exit_code":0,)"
        R"("message":"","records_sent":0,"failed_step":null,"cause":null,"seconds":0,)"
        R"("unit":{"mode":"not found","bootloader_version":null,"application_version":null}})",
        R"({"event":"plan","schema":1,"device":"A","manufacturer":"VornaE","model":8,)"
        R"("mode":null,"bootloader_version":null,"application_version":null,)"
        R"("release_version":"V1.2","compared":null,"action":"skip","enter_bootloader":false,)"
        R"("unit_model":null,"reason":null})",
        R"({"event":"summary","schema":1,"outcome":"success","exit_code":0,"dry_run":false,)"
        R"("given":3,"updated":2,"skipped":0,"failed":0})",
        R"({"event":"progress","device":"A","step":"Erase","done":0,"total":1})",
    };
    for (const std::string& line : broken) {
        const std::string path = TempPath("broken.jsonl");
        std::ofstream(path) << line << '\n';
        const ProcessOutput check = RunProgram(
            REFLASHER_PYTHON, {REFLASHER_JSON_CHECK, REFLASHER_JSON_SCHEMA, path}, 60000);
        EXPECT_EQ(check.exitCode, 1) << line << "\n" << check.err;
    }
}

}  // namespace
