#pragma once

#include <iosfwd>
#include <vector>

#include "cli/cli_options.h"
#include "cli/device_result.h"

// The result of one unit for a reader: the desktop's result text, what was sent, and the
// unit's mode and versions as the follow-up query found them. The text of a unit that failed,
// and what to do about it, go to `err`; the rest is the result, on `out`.
void PrintResult(std::ostream& out, std::ostream& err, UnitCommand command,
                 const DeviceResult& result);

// One row per unit (device, outcome, records, seconds, mode, versions) and the overall outcome.
void PrintSummary(std::ostream& out, const std::vector<DeviceResult>& results, int exitCode);
