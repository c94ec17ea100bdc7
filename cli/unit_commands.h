#pragma once

#include <iosfwd>

#include "cli/cli_options.h"

// reflasher-cli query | enter-bootload | exit-bootload | update: parses the arguments after the
// command word, asks before an update, and runs the command: with --json for one unit in this
// process, otherwise in child processes (see fleet_runner.h). Returns the exit code.
int RunUnitCommand(UnitCommand command, int argc, char** argv, std::ostream& out,
                   std::ostream& err);
