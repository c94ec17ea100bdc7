#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/unit_browse_run.h"
#include "cli/unit_check.h"
#include "fronts/version_guard.h"

// The plan of `update --all`: for every unit the browse found, what the update does with it and
// why, from what its query found, by the rules every front shares (fronts/site_plan_rules.h).
// A unit skipped for no answer (or a name nothing can address) counts as no response (3),
// another model answering under its name as wrong response (4).

struct PlanEntry {
    BrowsedUnit unit;
    bool queried = false;  // a query was asked (units of the build's model with a usable name)
    CheckedUnit check;     // what the query found, when queried
    std::string release;   // the release's version text
    VersionOrder order = VersionOrder::Unknown;
    bool update = false;
    bool enterFirst = false;  // found in its application: the Enter Bootload rounds come first
    bool guardHeld = false;   // held back by the version guard
    // The exit code a skipped unit adds to the run: kExitNoResponse (it did not answer, or
    // cannot be addressed), kExitWrongResponse (another model answers under its name), else 0.
    int problem = 0;
    std::string reason;  // why skipped; what is done to an updated unit beyond the update
};

// Whether a browsed name can be given to a unit command (UTF-8 of 1 to 31 bytes).
bool AddressableName(const std::string& name);

// The plan entry of one unit; `check` is its query's findings (null when none was asked).
PlanEntry PlanUnit(const BrowsedUnit& unit, const CheckedUnit* check, const std::string& release,
                   const GuardFlags& flags);

// The exit code of a run with this plan before any update: the highest problem of the skipped
// units; else kExitSuccess when the plan updates a unit, kExitSkipped when the guard held back
// every unit of the model, kExitNoResponse when there was no unit of the model at all.
int PlanExitCode(const std::vector<PlanEntry>& plan);

// The plan as a table with a heading, every name and text printable; and as JSON lines, one
// object per unit:
//   {"event":"plan","schema":1,"device":"A","manufacturer":"VornaE","model":8,"mode":"application",
//    "bootloader_version":null,"application_version":"1.0","release_version":"1.2",
//    "compared":"older","action":"update","enter_bootloader":true,"unit_model":"TKM-1",
//    "reason":"..."}
// The heading names where the units were found: the managed `domain` when one was joined,
// else the `network` when one was named.
void PrintPlan(const std::vector<PlanEntry>& plan, const std::string& network, std::ostream& out,
               const std::string& domain = "");
std::string EncodePlanEntry(const PlanEntry& entry);
