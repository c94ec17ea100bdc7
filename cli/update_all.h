#pragma once

#include <iosfwd>
#include <string>

#include "cli/cli_options.h"

// reflasher-cli update --all: browses the network for the build's units, queries each one
// (through child processes of `self`, at most options.parallel at once), prints the plan
// (site_plan.h), asks for confirmation as every update does (confirm_update.h), and updates the
// planned units through the fleet runner, each child checking first that the unit of the plan
// still answers under its name. --dry-run stops after the plan.
//
// Exit code: the plan's (site_plan.h PlanExitCode) when nothing is updated (the dry run, or a
// plan without units to update); else the highest of the updated units' codes and of the
// plan's problems (3 a unit of the model did not answer, 4 another model answers under a
// unit's name). 1 nothing could be browsed, or declined; 2 nobody confirmed.
int RunUpdateAll(UnitCommandOptions options, const std::string& self, bool stdinIsTerminal,
                 bool stdoutIsTerminal, std::istream& in, std::ostream& out, std::ostream& err);
