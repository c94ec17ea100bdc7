// The site window against a mixed fleet that reflasher-sim hosts and announces through the
// harness's avahi-daemon: its plan is the command line's `update --all --dry-run` row for row, a
// run updates exactly the chosen units (by the simulator's own account), a unit that another
// process holds is shown busy and left alone, and Cancel leaves no unit process behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/site_events.h"
#include "fronts/unit_lock.h"
#include "gui_support.h"
#include "history/history_file.h"
#include "tests/cli/child_process.h"
#include "tests/discovery/dnssd_pump.h"
#include "ui/site_window.h"

namespace {

// Collects the plan rows from JSON-lines output in the order they were printed; any line
// DecodeSiteEvent reads as another kind is dropped.
std::vector<SitePlanRow> PlanOf(const std::string& out) {
    std::vector<SitePlanRow> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const SiteEvent event = DecodeSiteEvent(line);
        if (event.kind == SiteEventKind::Plan) rows.push_back(event.plan);
    }
    return rows;
}

// Joins every compared field of a plan row with '|' so that a row mismatch shows as one readable
// string; update and enterBootloader become words.
std::string Key(const SitePlanRow& r) {
    return r.device + "|" + r.manufacturer + "|" + std::to_string(r.model) + "|" + r.mode + "|" +
           r.bootloader + "|" + r.application + "|" + r.release + "|" + r.compared + "|" +
           (r.update ? "update" : "skip") + "|" + (r.enterBootloader ? "enter" : "-") + "|" +
           r.unitModel + "|" + r.reason;
}

// Fixture for the fleet tests. It requires the DNS-SD harness, points history and unit locks at a
// temporary folder, and holds the simulator each test starts.
class SiteFleet : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_DNSSD_HARNESS();
        TestApplication();
        ASSERT_TRUE(state_.isValid());
        // History and unit locks in a folder of this test's own; the children inherit it.
        setenv("XDG_STATE_HOME", state_.path().toLocal8Bit().constData(), 1);
        setenv("XDG_RUNTIME_DIR", state_.path().toLocal8Bit().constData(), 1);
    }

    // The window's options mirror the dry run's command line: network lo, two seconds of browsing
    // and the simulator's ConMon port.
    SiteOptions Options() const {
        SiteOptions o;
        o.cli = REFLASHER_CLI;
        o.network = "lo";
        o.browseSeconds = 2;
        o.conmonPort = std::stoi(sim.port());
        return o;
    }

    // Opens the window and waits for its plan.
    void Plan(SiteWindow& window) {
        QSignalSpy planned(&window, &SiteWindow::planFinished);
        window.show();
        // Waits up to 60 s for planFinished; one emission means planning has ended.
        ASSERT_TRUE(WaitUntil([&] { return planned.count() == 1; }, 60000));
    }

    // Returns the index of the device's plan row, or -1 with a recorded failure when it is absent.
    int Row(const SiteWindow& window, const std::string& device) const {
        for (std::size_t i = 0; i < window.run().size(); ++i)
            if (window.run().plan()[i].device == device) return static_cast<int>(i);
        ADD_FAILURE() << "no row of " << device;
        return -1;
    }

    QTemporaryDir state_;
    SimProcess sim;
};

TEST_F(SiteFleet, PlanIsTheCommandLinesAndARunUpdatesExactlyTheChosenUnits) {
    // Nine units. The options after each --unit set up that unit; for example, NEWER is in
    // application mode at version 1.3.
    ASSERT_TRUE(sim.start({"--advertise",
                           "--advertise-extra",
                           "1",
                           "--unit",
                           "OLD1:bootloader",
                           "--unit-programmed-version",
                           "1.2",
                           "--unit",
                           "OLD2:bootloader",
                           "--unit-programmed-version",
                           "1.2",
                           "--unit",
                           "OLD3:bootloader",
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
                           "NEWER:application",
                           "--unit-app-version",
                           "1.3",
                           "--unit",
                           "SILENT:bootloader",
                           "--unit-silent",
                           "--unit",
                           "OTHER:bootloader",
                           "--unit-model",
                           "TKM-9",
                           "--unit",
                           "BUSY:bootloader"}));
    // Another program works on BUSY for the whole test.
    const UnitLock busy = UnitLock::Take("BUSY", "update");
    // The lock lives until the test ends, so both the dry run and the window's plan see BUSY as
    // busy.
    ASSERT_TRUE(busy.held());

    // The command line's own dry run is the reference plan. It gets the same network, browse time
    // and ConMon port as Options.
    const ProcessOutput dry = RunProgram(REFLASHER_CLI,
                                         {"update", "--all", "--dry-run", "--json", "--network",
                                          "lo", "--seconds", "2", "--conmon-port", sim.port()},
                                         60000);
    const std::vector<SitePlanRow> expected = PlanOf(dry.out);
    // Ten rows, one more than the nine --unit entries; on failure, both output streams are shown.
    ASSERT_EQ(expected.size(), 10u) << dry.out << dry.err;

    QString question;
    SiteWindow window(Options(), nullptr,
                      {[&](QWidget*, const QString& text) {
                           question = text;
                           return true;
                       },
                       {}});
    Plan(window);
    ASSERT_EQ(window.run().size(), expected.size()) << window.planProblem().toStdString();
    // Rows must match in order as well as in content.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(Key(window.run().plan()[i]), Key(expected[i])) << "row " << i;
    std::vector<std::string> chosen;
    for (const SitePlanRow& r : window.run().chosenRows()) chosen.push_back(r.device);
    // Only these four are chosen by default.
    EXPECT_EQ(chosen, (std::vector<std::string>{"APP", "OLD1", "OLD2", "OLD3"}));
    EXPECT_NE(window.run().plan()[Row(window, "BUSY")].reason.find("busy"), std::string::npos);
    // choose refuses a busy or silent unit and returns false; choosing or unchoosing a plannable
    // row returns true.
    EXPECT_FALSE(window.choose(Row(window, "BUSY"), true)) << "a busy unit is not started";
    EXPECT_FALSE(window.choose(Row(window, "SILENT"), true));

    // OLD3 is left out; NEWER is chosen against the plan; OLD2 is taken by another program
    // after the plan.
    EXPECT_TRUE(window.choose(Row(window, "OLD3"), false));
    EXPECT_TRUE(window.choose(Row(window, "NEWER"), true));
    // Taken after planning, so only OLD2's own process finds it busy at run time; it is expected
    // to end with exit code 9 and the busy outcome.
    const UnitLock taken = UnitLock::Take("OLD2", "update");
    ASSERT_TRUE(taken.held());
    QSignalSpy finished(&window, &SiteWindow::runFinished);
    ASSERT_TRUE(window.startRun());
    // Four units: the default OLD1, OLD2, OLD3 and APP, less OLD3, plus NEWER.
    EXPECT_TRUE(question.startsWith("Update 4 units")) << question.toStdString();
    // Choosing a newer unit makes the question name it together with its version.
    EXPECT_TRUE(question.contains("Downgraded from a newer version: NEWER (1.3)."))
        << question.toStdString();
    // Allows up to 110 s for the whole run.
    ASSERT_TRUE(WaitUntil([&] { return finished.count() == 1; }, 110000));

    const SiteRun& run = window.run();
    for (const char* unit : {"OLD1", "APP", "NEWER"})
        EXPECT_EQ(run.outcomeName(Row(window, unit)), "success")
            << unit << ": " << run.outcomeText(Row(window, unit));
    const int old2 = Row(window, "OLD2");
    EXPECT_EQ(run.row(old2).result.exitCode, 9);
    EXPECT_EQ(run.outcomeName(old2), "busy");
    EXPECT_NE(run.outcomeText(old2).find("is busy"), std::string::npos) << run.outcomeText(old2);
    // 3 updated (OLD1, APP, NEWER), 1 failed (OLD2), and the remaining 6 of the 10 rows skipped.
    EXPECT_EQ(SiteSummaryText(run.summary()), "Updated 3, skipped 6, failed 1");

    // The simulator's own counts check what was really written. Each of the three updated units
    // records one erase and the same block count; the rest record none.
    const std::string simOut = sim.stop().out;
    for (const char* unit : {"OLD1", "APP", "NEWER"})
        EXPECT_NE(simOut.find(std::string("unit ") + unit + ": 1 erase(s), 782 block(s)"),
                  std::string::npos)
            << unit << "\n"
            << simOut;
    for (const char* unit : {"OLD2", "OLD3", "SAME", "SILENT", "OTHER", "BUSY"})
        EXPECT_NE(simOut.find(std::string("unit ") + unit + ": 0 erase(s)"), std::string::npos)
            << unit << "\n"
            << simOut;

    // Every unit the run touched has its history line, written by its own process.
    std::ifstream in(state_.path().toStdString() + "/reflasher/history.jsonl");
    std::map<std::string, std::string> outcomes;
    // Outcomes are appended with a trailing space, so a unit logged twice would read, for example,
    // "success success ".
    for (const HistoryEntry& e : ReadHistory(in).entries) outcomes[e.device] += e.outcome + " ";
    EXPECT_EQ(outcomes["OLD1"], "success ");
    EXPECT_EQ(outcomes["APP"], "success ");
    EXPECT_EQ(outcomes["NEWER"], "success ");
    EXPECT_EQ(outcomes["OLD2"], "busy ");
    // Held back by the version guard and left out: skipped, as update --all records them.
    EXPECT_EQ(outcomes["SAME"], "skipped ");
    // Neither asked nor touched: no line.
    for (const char* unit : {"OLD3", "SILENT", "OTHER", "BUSY"})
        EXPECT_EQ(outcomes[unit], "") << unit;
}

TEST_F(SiteFleet, CancelInterruptsTheRunningUnitsAndStartsNoMore) {
    // Five bootloader units, U1 to U5, all of which the plan chooses.
    std::vector<std::string> args = {"--advertise", "--delay-answers", "4"};
    for (int i = 1; i <= 5; ++i)
        args.insert(args.end(), {"--unit", "U" + std::to_string(i) + ":bootloader"});
    ASSERT_TRUE(sim.start(args));
    SiteWindow window(Options(), nullptr, {[](QWidget*, const QString&) { return true; }, {}});
    Plan(window);
    ASSERT_EQ(window.run().chosenRows().size(), 5u) << window.planProblem().toStdString();
    // Two at a time, so when Cancel comes, two rows are running and three have not started.
    window.findChild<QSpinBox*>("siteParallel")->setValue(2);
    QSignalSpy finished(&window, &SiteWindow::runFinished);
    ASSERT_TRUE(window.startRun());
    // Both running units are programming.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // A row counts once it is Running and has reported progress, so both processes are
            // past start-up.
            int programming = 0;
            for (std::size_t i = 0; i < window.run().size(); ++i)
                programming += window.run().row(i).progress.done > 0 &&
                               window.run().row(i).state == SiteRowState::Running;
            return programming == 2;
        },
        60000));
    // PIDs are taken before Cancel. kill with signal 0 sends nothing and fails with -1 once such a
    // process no longer exists.
    const std::vector<qint64> running = window.unitProcesses();
    ASSERT_EQ(running.size(), 2u);
    window.findChild<QPushButton*>("siteCancel")->click();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(WaitUntil([&] { return finished.count() == 1; }, 5000));
    for (qint64 pid : running) EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1) << pid;
    // Cancel must not wait out the units: the whole stop stays under 5 s.
    EXPECT_LT(clock.elapsed(), 5000);

    const SiteRun& run = window.run();
    int interrupted = 0;
    int notStarted = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
        // Each chosen row is either NotStarted or one of the two interrupted with exit code 7.
        if (run.row(i).state == SiteRowState::Unchosen) continue;
        if (run.row(i).state == SiteRowState::NotStarted) {
            ++notStarted;
            continue;
        }
        EXPECT_EQ(run.outcomeName(i), "interrupted") << run.outcomeText(i);
        EXPECT_EQ(run.row(i).result.exitCode, 7);
        // Its own word on what the unit may be left in.
        EXPECT_NE(run.outcomeText(i).find("run the update again"), std::string::npos)
            << run.outcomeText(i);
        ++interrupted;
    }
    EXPECT_EQ(interrupted, 2);
    EXPECT_EQ(notStarted, 3);
    // Interrupted rows count as failed, not as updated.
    EXPECT_EQ(run.summary().updated, 0u);
    EXPECT_EQ(run.summary().failed, 2u);
    const std::string simOut = sim.stop().out;
    // Units that were never started must show no erase in the simulator.
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (run.row(i).state != SiteRowState::NotStarted) continue;
        EXPECT_NE(simOut.find("unit " + run.plan()[i].device + ": 0 erase(s)"), std::string::npos)
            << run.plan()[i].device << "\n"
            << simOut;
    }
}

}  // namespace

namespace {

// In a managed domain: the plan and the update go through the simulated Domain Manager, each
// reflasher-cli process logging in on its own with the password from its environment.
TEST(SiteDomain, PlansAndUpdatesTheDomainsUnitsThroughItsDomainManager) {
    TestApplication();
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    // History and unit locks go to this test's temporary folder, which each child inherits.
    setenv("XDG_STATE_HOME", state.path().toLocal8Bit().constData(), 1);
    setenv("XDG_RUNTIME_DIR", state.path().toLocal8Bit().constData(), 1);
    ChildProcess sim;
    // The simulator runs a Domain Manager with one user, whose password the window passes on
    // through ddmPassword; OLD and SAME are its units.
    ASSERT_TRUE(
        sim.start(REFLASHER_SIM, {"--conmon-port", "0", "--manager-port", "0", "--quiet", "--ddm",
                                  "--ddm-user", "admin:Pw-7x9Q", "--unit", "OLD:bootloader",
                                  "--unit", "SAME:bootloader", "--unit-app-version", "1.2"}));
    // The port lines that number() parses are read from this output, so it must be collected
    // first.
    ASSERT_TRUE(sim.readUntil(
        [](const std::string& o) { return o.find("Domain Manager relays") != std::string::npos; },
        10000));
    // Parses the decimal digits right after a marker; for example, "...127.0.0.1:5123\n" gives
    // 5123, and a missing marker gives 0.
    auto number = [&](const std::string& marker) {
        const std::size_t at = sim.output().find(marker);
        return at == std::string::npos ? 0 : std::atoi(sim.output().c_str() + at + marker.size());
    };
    SiteOptions o;
    o.cli = REFLASHER_CLI;
    o.browseSeconds = 1;
    o.conmonPort = number("local ConMon service on 127.0.0.1:");
    // Builds the Domain Manager address from its announced HTTPS port.
    o.ddm = SiteDdmText(false, "127.0.0.1",
                        static_cast<std::uint16_t>(number("Domain Manager on https://127.0.0.1:")));
    o.user = "admin";
    o.domain = "Studio A";
    o.ddmPassword = "Pw-7x9Q";
    SiteWindow window(o, nullptr, {[](QWidget*, const QString&) { return true; }, {}});
    QSignalSpy planned(&window, &SiteWindow::planFinished);
    window.show();
    ASSERT_TRUE(WaitUntil([&] { return planned.count() == 1; }, 60000));
    ASSERT_EQ(window.run().size(), 2u) << window.planProblem().toStdString();
    EXPECT_EQ(window.findChild<QLabel*>("siteWhere")->text(), "U&nits in the domain Studio A");
    std::vector<std::string> chosen;
    for (const SitePlanRow& r : window.run().chosenRows()) chosen.push_back(r.device);
    // Both units are planned, but only OLD is chosen.
    EXPECT_EQ(chosen, std::vector<std::string>{"OLD"});
    QSignalSpy finished(&window, &SiteWindow::runFinished);
    ASSERT_TRUE(window.startRun());
    ASSERT_TRUE(WaitUntil([&] { return finished.count() == 1; }, 100000));
    EXPECT_EQ(window.run().outcomeName(0), "success") << window.run().outcomeText(0);
    EXPECT_EQ(window.run().row(0).result.recordsSent, 6249);
    // SIGTERM ends the simulator; finish waits up to 5 s and returns its output, including the
    // per-unit counts.
    sim.signal(SIGTERM);
    const ProcessOutput out = sim.finish(5000);
    EXPECT_NE(out.out.find("unit OLD: 1 erase(s), 782 block(s)"), std::string::npos) << out.out;
    // SAME was planned but never programmed.
    EXPECT_NE(out.out.find("unit SAME: 0 erase(s)"), std::string::npos) << out.out;
}

}  // namespace
