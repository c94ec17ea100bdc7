#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/cli_options.h"

// Before any unit is programmed, the update warning of the release is shown and the user
// confirms it, as the desktop's OK/Cancel box asks. --yes answers for the user. Without a
// terminal to ask on, and without --yes, nothing is programmed: a script must say so.
//
// `notes`: lines about units the version guard found not older than the release, shown
// before the question (and after the warning with --yes).
//
// Returns kExitSuccess to go on, kExitCancelled when the user declined, kExitUsage when there
// was nobody to ask.
int ConfirmUpdate(const UnitCommandOptions& options, bool stdinIsTerminal, std::istream& in,
                  std::ostream& out, std::ostream& err, const std::vector<std::string>& notes = {});
