// The site window's decisions without widgets: reading reflasher-cli's JSON lines (tolerant of
// what it does not use, strict about what it does), the commands each unit runs, the schedule
// of N at a time with Cancel, and the CSV the window exports.
#include "app/site_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/site_events.h"

namespace {

SitePlanRow Row(const std::string& device, const std::string& compared, bool update,
                const std::string& mode = "bootloader", const std::string& application = "1.0") {
    SitePlanRow row;
    row.device = device;
    row.compared = compared;
    row.update = update;
    row.mode = mode;
    row.application = application;
    row.release = "V1.2";
    return row;
}

TEST(SiteEvents, ReadsWhatItUsesAndIgnoresTheRest) {
    // A plan line as update --all writes it, with members a newer program may add.
    const SiteEvent plan = DecodeSiteEvent(
        R"({"event":"plan","schema":2,"device":"A","manufacturer":"VornaE","model":8,)"
        R"("mode":"application","bootloader_version":null,"application_version":"1.1",)"
        R"("release_version":"V1.2","compared":"older","action":"update",)"
        R"("enter_bootloader":true,"unit_model":"TKM-1","reason":null,"busy":false,)"
        R"("extra":{"nested":[1,2]}})");
    ASSERT_EQ(plan.kind, SiteEventKind::Plan);
    EXPECT_EQ(plan.plan.device, "A");
    EXPECT_EQ(plan.plan.mode, "application");
    EXPECT_EQ(plan.plan.bootloader, "");
    EXPECT_EQ(plan.plan.application, "1.1");
    EXPECT_TRUE(plan.plan.update);
    EXPECT_TRUE(plan.plan.enterBootloader);

    const SiteEvent result = DecodeSiteEvent(
        R"({"event":"result","device":"A","outcome":"interrupted","exit_code":7,)"
        R"("message":"Stopped.\nThe unit may be erased and partly programmed: run the update again.",)"
        R"("records_sent":null,"failed_step":"Application","cause":null,"seconds":null,)"
        R"("unit":{"mode":"bootloader","bootloader_version":"2.0","application_version":null}})");
    ASSERT_EQ(result.kind, SiteEventKind::Result);
    EXPECT_EQ(result.result.exitCode, 7);
    EXPECT_EQ(result.result.recordsSent, 0);
    EXPECT_TRUE(result.result.haveUnit);
    EXPECT_EQ(result.result.bootloader, "2.0");

    const SiteEvent progress = DecodeSiteEvent(
        R"({"event":"progress","device":"A","step":"Application","done":8,"total":6249})");
    ASSERT_EQ(progress.kind, SiteEventKind::Progress);
    EXPECT_EQ(progress.progress.done, 8);
    EXPECT_EQ(progress.progress.total, 6249);

    EXPECT_EQ(
        DecodeSiteEvent(R"({"event":"summary","exit_code":4,"devices":0,"updated":null})").kind,
        SiteEventKind::Summary);
    EXPECT_EQ(DecodeSiteEvent(R"({"event":"notice","text":"x"})").kind, SiteEventKind::Other);
}

TEST(SiteEvents, GarbageIsNeverTakenForAnEvent) {
    const char* lines[] = {
        "",
        "not json",
        R"({"event":"result","device":"A","exit_code":0)",  // cut short
        R"(["event","result"])",
        R"({"device":"A","exit_code":0})",                              // no event
        R"({"event":"result","exit_code":0,"message":"ok"})",           // no device
        R"({"event":"result","device":"","exit_code":0})",              // empty device
        R"({"event":"result","device":"A","exit_code":"0"})",           // code of a wrong type
        R"({"event":"result","device":"A"})",                           // no code
        R"({"event":"result","device":"A","exit_code":256})",           // out of range
        R"({"event":"result","device":"A","exit_code":0,"unit":"x"})",  // unit not an object
        R"({"event":"progress","device":"A","done":-1,"total":5})",     // negative count
        R"({"event":"progress","device":"A","done":1,"total":1e99})",   // not an integer
        R"({"event":"plan","device":"A","action":"erase"})",            // unknown action
        R"({"event":"plan","device":"A","action":"update","enter_bootloader":"yes"})",
        R"({"event":"result","device":"A","device":"B","exit_code":0})",  // duplicate member
    };
    for (const char* line : lines)
        EXPECT_EQ(DecodeSiteEvent(line).kind, SiteEventKind::Garbage) << line;
}

TEST(SiteCommands, EachUnitRunsTheCommandLinesUpdateWithThePlansState) {
    SiteOptions o;
    o.network = "eth0";
    o.browseSeconds = 2;
    o.conmonPort = 18901;
    EXPECT_EQ(SitePlanArguments(o),
              (std::vector<std::string>{"update", "--all", "--dry-run", "--json", "--seconds", "2",
                                        "--network", "eth0", "--conmon-port", "18901"}));
    o.factoryDefaults = true;
    EXPECT_EQ(SiteUnitArguments(o, Row("In-App", "older", true, "application", "1.1")),
              (std::vector<std::string>{"update", "--device", "In-App", "--yes", "--json",
                                        "--checked", "application:1.1", "--enter-bootload",
                                        "--factory-defaults", "--conmon-port", "18901"}));
    // Answered without an application: handed on as the command line's own query names it.
    EXPECT_EQ(SiteUnitArguments(o, Row("Empty", "older", true, "bootloader", ""))[6],
              "bootloader:Not found");
    // A unit chosen against the plan (already at the release) in its bootloader.
    o.factoryDefaults = false;
    o.conmonPort = 0;
    o.ddm = "ddm.example";
    o.user = "ops";
    o.domain = "Stage";
    o.ddmPassword = "secret";
    const std::vector<std::string> same = SiteUnitArguments(o, Row("Same", "same", false));
    EXPECT_EQ(same, (std::vector<std::string>{"update", "--device", "Same", "--yes", "--json",
                                              "--checked", "bootloader:1.0", "--ddm", "ddm.example",
                                              "--user", "ops", "--domain", "Stage"}));
    for (const std::string& a : same) EXPECT_EQ(a.find("secret"), std::string::npos);

    const struct {
        bool found;
        const char* host;
        std::uint16_t port;
        const char* text;
    } targets[] = {{true, "ddm.local", 8443, "auto"},
                   {false, "ddm.example", 8443, "ddm.example"},
                   {false, "10.0.0.5", 9443, "10.0.0.5:9443"},
                   {false, "fe80::1", 9443, "[fe80::1]:9443"},
                   {false, "", 8443, "auto"}};
    for (const auto& t : targets) EXPECT_EQ(SiteDdmText(t.found, t.host, t.port), t.text) << t.host;
}

TEST(SiteRunSchedule, RunsTheChosenRowsNAtATimeAndCancelStopsTheRest) {
    SiteRun run;
    SitePlanRow silent = Row("Silent", "", false, "", "");
    run.setPlan({Row("A", "older", true), Row("B", "older", true), Row("C", "older", true),
                 Row("Same", "same", false), silent, Row("D", "older", true)});
    // At first the plan's updates; rows without an answer cannot be chosen.
    EXPECT_EQ(run.chosenRows().size(), 4u);
    EXPECT_FALSE(run.setChosen(4, true));
    EXPECT_TRUE(run.setChosen(3, true));
    EXPECT_TRUE(run.setChosen(1, false));

    ASSERT_TRUE(run.start(2));
    EXPECT_FALSE(run.setChosen(1, true)) << "the choice is fixed while a run goes on";
    EXPECT_EQ(run.startNext(), std::optional<std::size_t>(0));
    EXPECT_EQ(run.startNext(), std::optional<std::size_t>(2));
    EXPECT_EQ(run.startNext(), std::nullopt) << "two at a time";

    SiteUnitResult ok;
    ok.exitCode = 0;
    ok.outcome = "success";
    run.result(0, ok);
    run.ended(0, false, 0, "");
    EXPECT_EQ(run.startNext(), std::optional<std::size_t>(3));
    // A process that crashes without a result fails its own row only.
    run.ended(2, true, 0, "Segmentation fault");
    EXPECT_EQ(run.row(2).state, SiteRowState::Done);
    EXPECT_NE(run.outcomeText(2).find("crashed"), std::string::npos) << run.outcomeText(2);

    run.cancel();
    EXPECT_EQ(run.row(5).state, SiteRowState::NotStarted);
    EXPECT_EQ(run.startNext(), std::nullopt);
    EXPECT_TRUE(run.running()) << "row 3 still runs until its process ends";
    SiteUnitResult stopped;
    stopped.exitCode = 7;
    stopped.outcome = "interrupted";
    stopped.message =
        "Interrupted.\nThe unit may be erased and partly programmed: run the "
        "update again.";
    run.result(3, stopped);
    run.ended(3, false, 7, "");
    EXPECT_FALSE(run.running());
    EXPECT_EQ(run.outcomeText(3),
              "interrupted: Interrupted. The unit may be erased and partly programmed: run the "
              "update again.");
    // What a unit's process wrote is shown escaped once: a name it escaped itself stays as it
    // is, a control character or a byte that is not UTF-8 is escaped here.
    SiteRun busy;
    busy.setPlan({Row("B\x1b", "older", true)});
    ASSERT_TRUE(busy.start(1));
    ASSERT_TRUE(busy.startNext());
    SiteUnitResult refused;
    refused.exitCode = 9;
    refused.outcome = "busy";
    refused.message = "B\\x1B is busy\a\xff \xc2\x85 \xc3\xa9.";
    busy.result(0, refused);
    busy.ended(0, false, 9, "");
    EXPECT_EQ(busy.outcomeText(0), "busy: B\\x1B is busy\\x07\\xFF \\xC2\\x85 \xc3\xa9.");
    const SiteSummary s = run.summary();
    EXPECT_EQ(s.updated, 1u);
    EXPECT_EQ(s.failed, 2u);
    EXPECT_EQ(s.skipped, 3u);  // B and Silent unchosen, D never started
    EXPECT_EQ(SiteSummaryText(s), "Updated 1, skipped 3, failed 2");
    // The units have changed since the plan: another run needs a new one.
    EXPECT_FALSE(run.start(2));
    run.setPlan(run.plan());
    EXPECT_TRUE(run.start(2));
}

TEST(SiteExport, FieldsFromTheNetworkAreQuotedAndHeldBackUnitsRecorded) {
    SiteRun run;
    SitePlanRow odd = Row("=cmd|' /C calc'!A0", "older", true);
    odd.reason = "a \"quoted\", comma\nand line";
    run.setPlan({odd, Row("Plain", "newer", false, "application", "1.3")});
    const std::string csv = run.planCsv();
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "Device,Manufacturer,Model,Mode,Bootloader,Application,Release,Compared,Action,"
              "Enter bootloader,Reason,Chosen");
    EXPECT_NE(csv.find("\r\n'=cmd|' /C calc'!A0,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",\"a \"\"quoted\"\", comma\nand line\",yes\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\nPlain,,0,application,,1.3,V1.2,newer,skip,no,,no\r\n"),
              std::string::npos)
        << csv;

    // The unit held back by the guard and left out is recorded as skipped, in its found state.
    const std::vector<HistoryEntry> skipped = SiteHeldBackEntries(run, "V1.2", "T", "host");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].device, "Plain");
    EXPECT_EQ(skipped[0].outcome, "skipped");
    EXPECT_EQ(skipped[0].beforeApplication, "1.3");
    EXPECT_EQ(skipped[0].afterApplication, "1.3");
    EXPECT_EQ(skipped[0].release, "V1.2");

    const std::string question =
        SiteConfirmationText({Row("A", "older", true), Row("S", "same", false),
                              Row("N", "newer", false, "application", "1.3")},
                             true);
    EXPECT_NE(question.find("Update 3 units"), std::string::npos) << question;
    EXPECT_NE(question.find("Rewritten with the version they already run: S."), std::string::npos)
        << question;
    EXPECT_NE(question.find("Downgraded from a newer version: N (1.3)."), std::string::npos)
        << question;
    EXPECT_NE(question.find("factory defaults of every unit are restored"), std::string::npos);
}

}  // namespace
