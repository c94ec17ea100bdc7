#pragma once

#include <iosfwd>

#include "cli/cli_options.h"
#include "cli/device_result.h"

// Appends a unit operation's outcome to the user's history (queries are not recorded). A
// history that cannot be written gives a warning on `err` and changes nothing else: the
// operation's result and exit code stand.
void RecordHistory(const UnitCommandOptions& options, const DeviceResult& result,
                   std::ostream& err);
