#pragma once

#include <iosfwd>
#include <vector>

#include "cli/cli_options.h"
#include "cli/device_result.h"

// The result of one unit for a reader: the desktop's result text, what was sent, and the
// unit's mode and versions as the follow-up query found them.
void PrintResult(std::ostream& out, UnitCommand command, const DeviceResult& result);

// One row per unit (device, outcome, records, seconds, mode, versions) and the overall outcome.
void PrintSummary(std::ostream& out, const std::vector<DeviceResult>& results, int exitCode);
