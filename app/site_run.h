#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/site_events.h"
#include "fronts/report_reading.h"
#include "history/history_entry.h"

// The decisions of the site window without a toolkit: which reflasher-cli commands it runs, what
// it plans and chooses, how many units run at once, what each row and the summary say, and
// the CSV it exports. The plan is the one `reflasher-cli update --all --dry-run` makes (the
// window runs that command and reads its plan), so both fronts show the same plan row for row;
// each chosen unit then runs in a `reflasher-cli update --device NAME` process of its own, so a
// unit whose process crashes, hangs or writes nonsense fails alone.

inline constexpr int kSiteMinParallel = 1;
inline constexpr int kSiteMaxParallel = 16;
inline constexpr int kSiteDefaultParallel = 4;

// Where and how the window works: the same choices the command line takes.
struct SiteOptions {
    std::string cli;      // the reflasher-cli program
    std::string network;  // the interface to browse on; empty: the default
    unsigned browseSeconds = 5;
    int conmonPort = 0;  // the local ConMon service's port; 0: the default
    // A managed domain: the Domain Manager (HOST[:PORT] or "auto"), its user and the domain;
    // the user's password reaches the children through their environment, never their
    // command line.
    std::string ddm;
    std::string user;
    std::string domain;
    std::string ddmPassword;
    bool factoryDefaults = false;
};

// The --ddm text for the Domain Manager the window logged in to: "auto" when it was found by
// Auto Discovery (the command line finds it the same way), else HOST or HOST:PORT (an IPv6
// address in brackets), the port left out when it is the default.
std::string SiteDdmText(bool autoDiscovered, const std::string& host, std::uint16_t port);

// `update --all --dry-run --json` with the window's network or domain.
std::vector<std::string> SitePlanArguments(const SiteOptions& options);

// `update --device NAME --yes --json` for one chosen unit, handing on the state the plan found
// (so the unit is not asked for its versions again, as `update --all` does) and entering the
// bootloader first when the plan found the unit in its application.
std::vector<std::string> SiteUnitArguments(const SiteOptions& options, const SitePlanRow& row);

// Whether a row may be chosen at all: a unit of the build's model that answered, with nothing
// against it but the version guard.
bool SiteRowChoosable(const SitePlanRow& row);

// The texts of a plan row as shown (network text escaped once, here).
struct SitePlanTexts {
    std::string device;
    std::string mode;
    std::string bootloader;
    std::string application;
    std::string compared;  // "older than V1.2", "same as V1.2", ...
    std::string action;    // "update", "enter bootloader, update, run application", "skip"
    std::string reason;
};
SitePlanTexts SitePlanRowTexts(const SitePlanRow& row);

// The one question before a run: how many units, which are rewrites (already at the release)
// or downgrades, and whether the factory defaults are reset. Empty `chosen`: no question.
std::string SiteConfirmationText(const std::vector<SitePlanRow>& chosen, bool factoryDefaults);

enum class SiteRowState {
    Unchosen,  // not part of the run
    Waiting,   // chosen, not started yet
    Running,
    Done,        // its process ended
    NotStarted,  // the run was cancelled before it started
};

// One row's run, as the window shows it.
struct SiteRowRun {
    SiteRowState state = SiteRowState::Unchosen;
    ProgressState progress;
    double stepStart = 0;  // when the current step began (seconds, the window's clock)
    std::int32_t stepStartDone = 0;
    bool haveResult = false;
    SiteUnitResult result;
    int garbageLines = 0;  // lines of its process that were not events
    bool stopped = false;  // the window asked it to stop (Cancel, closing, silence)
    bool silent = false;   // stopped because its process said nothing for too long
    // How its process ended, when it ended without a result: killed by a signal (`crashed`),
    // with `exitStatus`, or never started (`exitStatus` -1).
    bool crashed = false;
    int exitStatus = 0;
    std::string errorTail;  // the end of its process's error output
};

struct SiteSummary {
    std::size_t updated = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    std::size_t running = 0;
    std::size_t waiting = 0;
};

// The rows of one plan and the run over them.
class SiteRun {
  public:
    void setPlan(std::vector<SitePlanRow> rows);
    const std::vector<SitePlanRow>& plan() const { return plan_; }
    std::size_t size() const { return plan_.size(); }

    // The choice: at first the plan's "update" rows; only choosable rows can be chosen, and
    // nothing changes while a run goes on.
    bool chosen(std::size_t row) const;
    bool setChosen(std::size_t row, bool chosen);
    std::vector<SitePlanRow> chosenRows() const;

    // Starts a run over the chosen rows, at most `parallel` (clamped to 1..16) at a time.
    // False when nothing is chosen, a run goes on, or this plan has had its run: the units
    // have changed since, so only a new plan can say what to do with them.
    bool start(int parallel);
    bool used() const { return used_; }
    bool running() const { return running_; }
    // The next row to start now, if a slot is free and a row waits; it is then Running.
    std::optional<std::size_t> startNext();

    void progress(std::size_t row, const ProgressState& progress, double now);
    void result(std::size_t row, const SiteUnitResult& result);
    void garbage(std::size_t row) { ++at(row).garbageLines; }
    // The row's process ended (`crashed`: by a signal; else with `exitStatus`, -1: it could not
    // be started).
    void ended(std::size_t row, bool crashed, int exitStatus, std::string errorTail);
    void markStopped(std::size_t row, bool silent);

    // Cancel: rows not started never start. The window stops the running ones itself.
    void cancel();
    bool cancelled() const { return cancelled_; }

    const SiteRowRun& row(std::size_t i) const { return runs_.at(i); }
    SiteSummary summary() const;

    // "1200/6249 records  19%  250 rec/s  ETA 0:20" while it runs.
    std::string figures(std::size_t row, double now) const;
    // The outcome and its cause, one line, when the row's process has ended.
    std::string outcomeText(std::size_t row) const;
    // The outcome's name: "success", "interrupted", "busy", "failed" (no result), ...
    std::string outcomeName(std::size_t row) const;

    // CSV (RFC 4180, a formula-like field guarded) of the plan with the choice, and of the
    // results.
    std::string planCsv() const;
    std::string resultsCsv() const;

  private:
    SiteRowRun& at(std::size_t row) { return runs_.at(row); }

    std::vector<SitePlanRow> plan_;
    std::vector<SiteRowRun> runs_;
    std::vector<bool> chosen_;
    bool running_ = false;
    bool cancelled_ = false;
    bool used_ = false;
    int parallel_ = kSiteDefaultParallel;
};

// "Updated 3, skipped 2, failed 1" (and what still runs or waits).
std::string SiteSummaryText(const SiteSummary& summary);

// The units the version guard held back (same or newer) and the user left out of a run: each
// gets a "skipped" line in the history once the run goes ahead, as `update --all` records them.
// The chosen units' lines come from their own processes.
// `release`: the release's version text as the command line records it.
std::vector<HistoryEntry> SiteHeldBackEntries(const SiteRun& run, const std::string& release,
                                              const std::string& time, const std::string& host);
