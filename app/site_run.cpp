/*
 * Drives the site window's batch update: a dry-run plan from the command-line tool is read into
 * rows, the user chooses rows, and each chosen unit is then updated by a child process of its own,
 * a limited number at a time. SiteRun holds the plan, the choices and one run state per row. Its
 * caller calls setPlan, then start, then startNext until it returns nothing, and feeds each
 * child's progress, result and end back by row index. The free functions build the children's
 * argument lists, the shown texts, the confirmation and the CSV exports, escaping network and
 * process text before display.
 */
#include "app/site_run.h"

#include <algorithm>
#include <cstdio>

#include "common/printable_text.h"
#include "common/text_conversion.h"
#include "fronts/progress_figures.h"
#include "fronts/result_texts.h"
#include "fronts/version_guard.h"
#include "history/history_table.h"

namespace {

// A unit's result with this exit code counts as skipped, not failed, in summary() and in the
// held-back history entries.
constexpr int kSkippedExit = 8;                      // the version guard held the unit back
// A DDM port equal to this is left out of the shown host text.
constexpr std::uint16_t kSiteDefaultDdmPort = 8443;  // what --ddm HOST means

// A child's message spans lines; a table cell shows one.
std::string OneLine(const std::string& text) {
    // Each line break becomes at most one space, with no space added after one already there and
    // trailing spaces trimmed: "a\r\nb\n" gives "a b".
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// Names and versions from the network, raw in the JSON lines: escaped here, once.
std::string Shown(const std::string& text) {
    return PrintableText(OneLine(text));
}

// What a unit's process wrote about it (messages, causes, reasons): control characters and bytes
// that are not UTF-8 escaped, while a backslash stays, since the process may have escaped a
// name in it already and a second escape would show "\x5c" for it.
std::string ShownReport(const std::string& raw) {
    const std::string text = OneLine(raw);
    std::string out;
    // Steps one UTF-8 sequence at a time; a length of 0 stands for a byte that starts no valid
    // sequence, and that byte alone is escaped.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8SequenceLength(text, i);
        const auto c = static_cast<unsigned char>(text[i]);
        // C0 controls and DEL are escaped; tabs too, since OneLine only removes line breaks.
        const bool c0 = n == 1 && (c < 0x20 || c == 0x7f);
        // The C1 controls U+0080 to U+009F are encoded as 0xC2 followed by a byte below 0xA0.
        const bool c1 = n == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
        if (n == 0 || c0 || c1) {
            for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k)
                AppendHexEscape(static_cast<unsigned char>(text[i + k]), &out);
            i += n == 0 ? 1 : n;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

std::string Number(double value) {
    char text[32];
    // One decimal place: 12.345 seconds gives "12.3".
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

void AddDomainOptions(const SiteOptions& o, std::vector<std::string>* args) {
    // The ConMon port is passed only when it is set above 0.
    if (o.conmonPort > 0)
        args->insert(args->end(), {"--conmon-port", std::to_string(o.conmonPort)});
    // User and domain mean something only with a DDM host, so without one neither is passed.
    if (o.ddm.empty()) return;
    args->insert(args->end(), {"--ddm", o.ddm});
    if (!o.user.empty()) args->insert(args->end(), {"--user", o.user});
    if (!o.domain.empty()) args->insert(args->end(), {"--domain", o.domain});
}

}  // namespace

std::string SiteDdmText(bool autoDiscovered, const std::string& host, std::uint16_t port) {
    // Either an automatic discovery or an empty host is shown as "auto".
    if (autoDiscovered || host.empty()) return "auto";
    const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    std::string text = ipv6 ? "[" + host + "]" : host;
    if (port != 0 && port != kSiteDefaultDdmPort) text += ":" + std::to_string(port);
    return text;
}

std::vector<std::string> SitePlanArguments(const SiteOptions& o) {
    // With browseSeconds 5 this starts "update --all --dry-run --json --seconds 5", and the
    // network and domain options follow only when they are set.
    std::vector<std::string> args{"update", "--all",     "--dry-run",
                                  "--json", "--seconds", std::to_string(o.browseSeconds)};
    if (!o.network.empty()) args.insert(args.end(), {"--network", o.network});
    AddDomainOptions(o, &args);
    return args;
}

std::vector<std::string> SiteUnitArguments(const SiteOptions& o, const SitePlanRow& row) {
    // The state the plan's query found, handed on as `update --all` hands it to its children
    // (and so into their history lines); a unit that answered without an application is
    // "Not found" there.
    const std::string application = row.application.empty()
                                        ? ToUtf8(ApplicationVersionText(kNoApplicationVersion))
                                        : row.application;
    std::vector<std::string> args{"update",
                                  "--device",
                                  row.device,
                                  "--yes",
                                  "--json",
                                  "--checked",
                                  row.mode + ":" + application};
    // A unit that the plan found in application mode is sent into bootload even when the plan did
    // not mark it so.
    if (row.enterBootloader || row.mode == "application") args.push_back("--enter-bootload");
    if (o.factoryDefaults) args.push_back("--factory-defaults");
    AddDomainOptions(o, &args);
    return args;
}

bool SiteRowChoosable(const SitePlanRow& row) {
    // A row without a known comparison can be chosen only when the plan already meant to update
    // it; "unknown" or empty comparisons cannot be chosen by hand.
    return row.update || row.compared == "older" || row.compared == "same" ||
           row.compared == "newer";
}

SitePlanTexts SitePlanRowTexts(const SitePlanRow& row) {
    SitePlanTexts t;
    t.device = Shown(row.device);
    t.mode = Shown(OrDash(row.mode));
    t.bootloader = Shown(OrDash(row.bootloader));
    t.application = Shown(OrDash(row.application));
    const std::string release = Shown(row.release);
    // Only the three known comparisons are put together with the release; any other value is shown
    // as it came, or as "-".
    if (row.compared == "older")
        t.compared = "older than " + release;
    else if (row.compared == "same")
        t.compared = "same as " + release;
    else if (row.compared == "newer")
        t.compared = "newer than " + release;
    else
        t.compared = Shown(OrDash(row.compared));
    t.action = !row.update           ? "skip"
               : row.enterBootloader ? "enter bootloader, update, run application"
                                     : "update";
    // The reason comes from the tool's own text, so backslashes it already escaped stay as they
    // are.
    t.reason = ShownReport(row.reason);
    return t;
}

std::string SiteConfirmationText(const std::vector<SitePlanRow>& chosen, bool factoryDefaults) {
    // With nothing chosen there is nothing to confirm, and the text is empty.
    if (chosen.empty()) return {};
    std::string rewrites;
    std::string downgrades;
    for (const SitePlanRow& row : chosen) {
        // Rows compared "same" go to the rewrite list and rows compared "newer" to the downgrade
        // list; every other row is passed over by the next line.
        std::string& list = row.compared == "same" ? rewrites : downgrades;
        if (row.compared != "same" && row.compared != "newer") continue;
        if (!list.empty()) list += ", ";
        list += Shown(row.device);
        // A downgraded unit also shows the version it runs now, as in "B (2.1)".
        if (row.compared == "newer") list += " (" + Shown(row.application) + ")";
    }
    // The release is taken from the first chosen row, so all rows are expected to carry the same
    // release.
    const std::string release = Shown(chosen.front().release);
    // Three chosen rows give "Update 3 units to the release R?", followed by the rewrite and
    // downgrade paragraphs when those lists are not empty, and by the factory-defaults line in
    // every case.
    std::string text = "Update " + std::to_string(chosen.size()) +
                       (chosen.size() == 1 ? " unit" : " units") + " to the release " + release +
                       "?";
    if (!rewrites.empty())
        text += "\n\nRewritten with the version they already run: " + rewrites + ".";
    if (!downgrades.empty()) text += "\n\nDowngraded from a newer version: " + downgrades + ".";
    text += factoryDefaults ? "\n\nThe factory defaults of every unit are restored afterwards."
                            : "\n\nThe factory defaults are not restored.";
    return text;
}

void SiteRun::setPlan(std::vector<SitePlanRow> rows) {
    // A plan that comes in while units are being updated is dropped, so the row indices in use
    // stay valid.
    if (running_) return;
    plan_ = std::move(rows);
    runs_.assign(plan_.size(), SiteRowRun{});
    chosen_.assign(plan_.size(), false);
    // The plan's own update action sets each row's first choice.
    for (std::size_t i = 0; i < plan_.size(); ++i) chosen_[i] = plan_[i].update;
    cancelled_ = false;
    // Clearing used_ lets start() run once again, for this new plan.
    used_ = false;
}

bool SiteRun::chosen(std::size_t row) const {
    // A row beyond the plan reads as not chosen.
    return row < chosen_.size() && chosen_[row];
}

bool SiteRun::setChosen(std::size_t row, bool chosen) {
    if (running_ || row >= plan_.size()) return false;
    // Removing a choice is always allowed, but adding one must pass SiteRowChoosable.
    if (chosen && !SiteRowChoosable(plan_[row])) return false;
    chosen_[row] = chosen;
    return true;
}

std::vector<SitePlanRow> SiteRun::chosenRows() const {
    std::vector<SitePlanRow> rows;
    for (std::size_t i = 0; i < plan_.size(); ++i)
        if (chosen_[i]) rows.push_back(plan_[i]);
    return rows;
}

bool SiteRun::start(int parallel) {
    // A plan runs at most once: used_ stays set after the run until setPlan brings a new plan.
    if (running_ || used_ || chosenRows().empty()) return false;
    // Out-of-range requests are clamped to the allowed limits.
    parallel_ = std::clamp(parallel, kSiteMinParallel, kSiteMaxParallel);
    cancelled_ = false;
    for (std::size_t i = 0; i < plan_.size(); ++i) {
        runs_[i] = SiteRowRun{};
        runs_[i].state = chosen_[i] ? SiteRowState::Waiting : SiteRowState::Unchosen;
    }
    running_ = true;
    used_ = true;
    return true;
}

std::optional<std::size_t> SiteRun::startNext() {
    if (!running_ || cancelled_) return std::nullopt;
    const SiteSummary s = summary();
    // A free slot is needed first; the caller calls this repeatedly and starts one child for each
    // index it returns, until it returns nothing.
    if (s.running >= static_cast<std::size_t>(parallel_)) return std::nullopt;
    // Waiting rows are handed out in plan order, lowest index first, and each is marked Running
    // before its index is returned.
    for (std::size_t i = 0; i < runs_.size(); ++i)
        if (runs_[i].state == SiteRowState::Waiting) {
            runs_[i].state = SiteRowState::Running;
            return i;
        }
    return std::nullopt;
}

void SiteRun::progress(std::size_t row, const ProgressState& p, double now) {
    SiteRowRun& r = at(row);
    if (r.state != SiteRowState::Running) return;
    // A new step, or a count that goes back, starts a new timing baseline, so that figures()
    // measures rate and elapsed time within the current step only.
    if (p.step != r.progress.step || p.done < r.progress.done) {
        r.stepStart = now;
        r.stepStartDone = p.done;
    }
    r.progress = p;
}

void SiteRun::result(std::size_t row, const SiteUnitResult& result) {
    SiteRowRun& r = at(row);
    // Only a running row's first result is kept; later results for the same row are ignored.
    if (r.state != SiteRowState::Running || r.haveResult) return;
    r.haveResult = true;
    r.result = result;
}

void SiteRun::ended(std::size_t row, bool crashed, int exitStatus, std::string errorTail) {
    SiteRowRun& r = at(row);
    if (r.state != SiteRowState::Running) return;
    r.state = SiteRowState::Done;
    r.crashed = crashed;
    r.exitStatus = exitStatus;
    r.errorTail = std::move(errorTail);
    const SiteSummary s = summary();
    // The run ends once nothing is running and either nothing waits or the run was cancelled.
    if (s.running == 0 && (s.waiting == 0 || cancelled_)) running_ = false;
}

// Marks can be set in any state, and a silent mark is never cleared once given, because later
// calls only OR into it.
void SiteRun::markStopped(std::size_t row, bool silent) {
    SiteRowRun& r = at(row);
    r.stopped = true;
    r.silent = r.silent || silent;
}

void SiteRun::cancel() {
    if (!running_) return;
    cancelled_ = true;
    for (SiteRowRun& r : runs_)
        if (r.state == SiteRowState::Waiting) r.state = SiteRowState::NotStarted;
    // With children still running, running_ stays set until the last of them ends.
    if (summary().running == 0) running_ = false;
}

SiteSummary SiteRun::summary() const {
    SiteSummary s;
    for (const SiteRowRun& r : runs_) {
        switch (r.state) {
            case SiteRowState::Unchosen:
            case SiteRowState::NotStarted:
                // Rows the user left out and rows a cancel kept from starting both count as
                // skipped.
                ++s.skipped;
                break;
            case SiteRowState::Waiting:
                ++s.waiting;
                break;
            case SiteRowState::Running:
                ++s.running;
                break;
            case SiteRowState::Done:
                // A done row counts as updated only with exit code 0 and as skipped with exit code
                // 8; any other code, or no result at all, counts as failed.
                if (r.haveResult && r.result.exitCode == 0)
                    ++s.updated;
                else if (r.haveResult && r.result.exitCode == kSkippedExit)
                    ++s.skipped;
                else
                    ++s.failed;
                break;
        }
    }
    return s;
}

std::string SiteRun::figures(std::size_t row, double now) const {
    const SiteRowRun& r = runs_.at(row);
    if (r.state != SiteRowState::Running) return {};
    const std::string numbers =
        ProgressFiguresText(r.progress, now - r.stepStart, r.progress.done - r.stepStartDone);
    const std::string step = ShownReport(r.progress.step);
    // Before any figures exist, the step alone is shown, or "starting" when there is no step yet.
    if (numbers.empty()) return step.empty() ? "starting" : step;
    return step + "  " + numbers;
}

std::string SiteRun::outcomeName(std::size_t row) const {
    const SiteRowRun& r = runs_.at(row);
    switch (r.state) {
        case SiteRowState::Unchosen:
            return "not chosen";
        case SiteRowState::NotStarted:
            return "not started";
        case SiteRowState::Waiting:
            return "waiting";
        case SiteRowState::Running:
            return "running";
        case SiteRowState::Done:
            break;
    }
    // A row that ended without a result reads as failed, as summary() counts it.
    if (!r.haveResult) return "failed";
    // The outcome comes from the child's own report and is escaped as report text.
    if (!r.result.outcome.empty()) return ShownReport(r.result.outcome);
    return "exit code " + std::to_string(r.result.exitCode);
}

std::string SiteRun::outcomeText(std::size_t row) const {
    const SiteRowRun& r = runs_.at(row);
    if (r.state == SiteRowState::NotStarted)
        return "not started: the run was cancelled; nothing was sent to the unit";
    if (r.state != SiteRowState::Done) return {};
    std::string text = outcomeName(row) + ": ";
    if (r.haveResult) {
        text += ShownReport(r.result.message);
        if (!r.result.cause.empty()) text += " (" + ShownReport(r.result.cause) + ")";
        return text;
    }
    // A negative exit status with no crash and no silence means that the child never started.
    if (!r.silent && !r.crashed && r.exitStatus < 0) {
        text += "its process could not be started; nothing was sent to the unit";
        if (!r.errorTail.empty()) text += " (" + ShownReport(r.errorTail) + ")";
        return text;
    }
    // The checks run in this order: silence comes before a refused stop, which comes before a
    // plain crash, which comes before a normal exit code.
    if (r.silent)
        text += "its process said nothing for too long and was ended";
    else if (r.stopped && r.crashed)
        text += "its process did not stop when asked and was ended";
    else if (r.crashed)
        text += "its process crashed";
    else
        text += "its process ended with exit code " + std::to_string(r.exitStatus);
    text += " without a result; the unit may be left in any state: query it, and update it again";
    // Two unreadable lines add " (2 unreadable output lines)" to the text.
    if (r.garbageLines > 0)
        text += " (" + std::to_string(r.garbageLines) + " unreadable output line" +
                (r.garbageLines == 1 ? "" : "s") + ")";
    if (!r.errorTail.empty()) text += ". " + ShownReport(r.errorTail);
    return text;
}

std::string SiteRun::planCsv() const {
    HistoryTable table;
    table.headers = {"Device",     "Manufacturer",     "Model",   "Mode",
                     "Bootloader", "Application",      "Release", "Compared",
                     "Action",     "Enter bootloader", "Reason",  "Chosen"};
    for (std::size_t i = 0; i < plan_.size(); ++i) {
        const SitePlanRow& p = plan_[i];
        // Values go into the CSV raw, unescaped, and the chosen column reflects the choices at the
        // time of export.
        table.rows.push_back({p.device, p.manufacturer, std::to_string(p.model), p.mode,
                              p.bootloader, p.application, p.release, p.compared,
                              p.update ? "update" : "skip", p.enterBootloader ? "yes" : "no",
                              p.reason, chosen_[i] ? "yes" : "no"});
    }
    // Every row is exported, in plan order.
    std::vector<std::size_t> all(table.rows.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return HistoryCsv(table, all);
}

std::string SiteRun::resultsCsv() const {
    HistoryTable table;
    table.headers = {"Device",           "Outcome", "Exit code", "Records sent", "Seconds",
                     "Failed step",      "Cause",   "Message",   "Mode after",   "Bootloader after",
                     "Application after"};
    for (std::size_t i = 0; i < plan_.size(); ++i) {
        const SiteRowRun& r = runs_[i];
        const SiteUnitResult& x = r.result;
        // Rows with a result export its fields; the others get only the outcome name and the
        // flattened outcome text, with their other cells left empty.
        if (r.haveResult)
            table.rows.push_back({plan_[i].device, x.outcome, std::to_string(x.exitCode),
                                  std::to_string(x.recordsSent), Number(x.seconds), x.failedStep,
                                  x.cause, OneLine(x.message), x.mode, x.bootloader,
                                  x.application});
        else
            table.rows.push_back({plan_[i].device, outcomeName(i), "", "", "", "", "",
                                  OneLine(outcomeText(i)), "", "", ""});
    }
    std::vector<std::size_t> all(table.rows.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return HistoryCsv(table, all);
}

std::string SiteSummaryText(const SiteSummary& s) {
    std::string text = "Updated " + std::to_string(s.updated) + ", skipped " +
                       std::to_string(s.skipped) + ", failed " + std::to_string(s.failed);
    // Running and waiting counts appear only when they are above zero: "Updated 2, skipped 1,
    // failed 0, running 1".
    if (s.running > 0) text += ", running " + std::to_string(s.running);
    if (s.waiting > 0) text += ", waiting " + std::to_string(s.waiting);
    return text;
}

std::vector<HistoryEntry> SiteHeldBackEntries(const SiteRun& run, const std::string& release,
                                              const std::string& time, const std::string& host) {
    std::vector<HistoryEntry> entries;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const SitePlanRow& row = run.plan()[i];
        // Only rows the version guard held back get an entry: rows that the plan did not update,
        // that the user did not choose, and that run the same or a newer version.
        if (run.chosen(i) || row.update || (row.compared != "same" && row.compared != "newer"))
            continue;
        HistoryEntry e;
        e.time = time;
        e.device = row.device;
        e.operation = "update";
        // Left as the plan's query found it.
        e.beforeMode = e.afterMode = row.mode;
        e.beforeApplication = e.afterApplication = row.application;
        e.afterBootloader = row.bootloader;
        e.release = release;
        e.outcome = "skipped";
        // Recorded with the same exit code that summary() counts as skipped.
        e.exitCode = kSkippedExit;
        e.host = host;
        e.program = "reflasher";
        entries.push_back(std::move(e));
    }
    return entries;
}
