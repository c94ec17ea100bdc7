#include "cli/update_all.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <vector>

#include "cli/confirm_update.h"
#include "cli/domain_join.h"
#include "cli/exit_codes.h"
#include "cli/fleet_runner.h"
#include "cli/history_record.h"
#include "cli/json_events.h"
#include "cli/site_plan.h"
#include "cli/unit_browse_run.h"
#include "cli/unit_check.h"
#include "cli/unit_locks.h"
#include "common/log.h"
#include "fronts/version_guard.h"
#include "package/build_package.h"

namespace {

// Queries are short and light: the plan asks at least this many units at once, so that a few
// silent ones (each asked for some seconds) do not hold it up.
constexpr unsigned kPlanQueriesAtOnce = 8;

// The units of the model with usable names are locked, and those not busy elsewhere queried;
// the plan holds every unit found. The locks taken go into `held`, by unit name.
std::vector<PlanEntry> MakePlan(const UnitCommandOptions& options, const std::string& self,
                                std::vector<BrowsedUnit> found, const std::string& release,
                                std::vector<std::pair<std::string, UnitLock>>* held) {
    std::sort(found.begin(), found.end(), [](const BrowsedUnit& a, const BrowsedUnit& b) {
        return a.buildModel != b.buildModel ? a.buildModel : a.name < b.name;
    });
    UnitCommandOptions query = options;
    query.parallel = std::max(options.parallel, kPlanQueriesAtOnce);
    query.devices.clear();
    std::vector<std::pair<std::string, UnitLock>> busy;
    for (const BrowsedUnit& unit : found) {
        if (!unit.buildModel || !AddressableName(unit.name)) continue;
        // Not even a query for a unit that another process is programming: it would restart
        // the unit's command sequence under that process's feet.
        UnitLock lock = UnitLock::Take(unit.name, "update");
        if (lock.busy()) {
            busy.emplace_back(unit.name, std::move(lock));
            continue;
        }
        query.devices.push_back(unit.name);
        if (lock.held()) query.lockFds.emplace_back(unit.name, lock.fd());
        held->emplace_back(unit.name, std::move(lock));
    }
    const std::vector<CheckedUnit> checks = CheckUnits(query, self, release);
    const GuardFlags flags{options.includeSame, options.forceOlder};
    std::vector<PlanEntry> plan;
    for (const BrowsedUnit& unit : found) {
        const CheckedUnit* check = nullptr;
        if (unit.buildModel)
            for (const CheckedUnit& c : checks)
                if (c.device == unit.name) check = &c;
        plan.push_back(PlanUnit(unit, check, release, flags));
        for (const auto& [name, lock] : busy)
            if (unit.buildModel && name == unit.name) {
                plan.back().problem = kExitBusy;
                plan.back().reason = UnitBusyReason(lock);
            }
    }
    return plan;
}

// A unit the guard held back: skipped, in the state its query found.
DeviceResult HeldBackResult(const PlanEntry& e) {
    DeviceResult result;
    result.device = e.unit.name;
    result.exitCode = kExitSkipped;
    result.message = "Not updated: " + e.reason + ".";
    result.haveUnit = true;
    result.mode = e.check.mode;
    result.bootloaderVersion = e.check.bootloader;
    result.applicationVersion = e.check.application;
    return result;
}

// The plan's units for the summary: those it updates (or, in a dry run, would update), those it
// leaves alone on purpose, and those with a problem.
SummaryCounts CountPlan(const std::vector<PlanEntry>& plan, bool withUpdates) {
    SummaryCounts counts;
    for (const PlanEntry& e : plan) {
        if (e.update && !withUpdates) continue;
        counts.add(e.update ? kExitSuccess : e.problem != kExitSuccess ? e.problem : kExitSkipped);
    }
    return counts;
}

}  // namespace

int RunUpdateAll(UnitCommandOptions options, const std::string& self, bool stdinIsTerminal,
                 bool stdoutIsTerminal, std::istream& in, std::ostream& out, std::ostream& err) {
    SetLogLevel(options.verbose ? LogLevel::Debug : LogLevel::Error);
    std::vector<BrowsedUnit> found;
    // In a managed domain this process logs in before its browse, which then lists the
    // domain's units through the Domain Manager; the queries and updates log in on their own.
    // A login that failed ends the run with the code a unit's own login would have.
    int loginExit = kExitSuccess;
    const int browsed = BrowseUnits(
        options.network, options.browseSeconds, options.fullBrowse, options.verbose, &found, err,
        {}, JoinBeforeBrowse(options.domain, options.verbose, err, &loginExit));
    if (browsed != kExitSuccess) return loginExit != kExitSuccess ? loginExit : browsed;

    const std::string release = ReleaseVersionText(UnitProperties);
    std::vector<std::pair<std::string, UnitLock>> held;
    const std::vector<PlanEntry> plan = MakePlan(options, self, found, release, &held);
    if (options.json) {
        for (const PlanEntry& e : plan) out << EncodePlanEntry(e) << '\n';
    } else {
        PrintPlan(plan, options.network, out, options.domain.domain);
    }
    out.flush();
    const int planCode = PlanExitCode(plan);
    bool anyOfModel = false;
    for (const PlanEntry& e : plan) anyOfModel = anyOfModel || e.unit.buildModel;
    if (!anyOfModel && !options.json) err << "reflasher-cli: no unit of this model answered\n";
    // A run that updates nothing ends here, with what the plan found.
    auto endWithPlan = [&] {
        if (options.json)
            out << EncodeSummary(planCode, CountPlan(plan, true), options.dryRun) << '\n';
        else if (anyOfModel)
            out << (options.dryRun ? "Dry run, nothing was changed. Plan: "
                                   : "Nothing to update. Plan: ")
                << OutcomeName(planCode) << " (exit code " << planCode << ")\n";
        out.flush();
        return planCode;
    };
    if (options.dryRun) return endWithPlan();

    options.devices.clear();
    options.checkedStates.clear();
    options.enterFirst.clear();
    for (const PlanEntry& e : plan) {
        if (!e.update) continue;
        options.devices.push_back(e.unit.name);
        options.checkedStates.push_back(e.check.mode + ":" + e.check.application);
        options.enterFirst.push_back(e.enterFirst);
        for (const auto& [name, lock] : held)
            if (name == e.unit.name && lock.held()) options.lockFds.emplace_back(name, lock.fd());
    }
    // Units the guard held back are recorded as --device records them, once the run goes ahead.
    auto recordHeldBack = [&] {
        for (const PlanEntry& e : plan)
            if (e.guardHeld) RecordHistory(options, HeldBackResult(e), err);
    };
    if (options.devices.empty()) {
        recordHeldBack();
        return endWithPlan();
    }
    const int consent = ConfirmUpdate(options, stdinIsTerminal, in, out, err);
    if (consent != kExitSuccess) return consent;
    recordHeldBack();
    int problems = kExitSuccess;
    for (const PlanEntry& e : plan) problems = WorstExit(problems, e.problem);
    return RunFleet(options, self, stdoutIsTerminal, out, err, problems, CountPlan(plan, false));
}
