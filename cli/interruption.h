#pragma once

#include <string>

#include "cli/cli_options.h"
#include "cli/device_result.h"

// What a unit may be left in when its operation is cut off part-way, in one line that says
// what to do next ("... run the update again.").
std::string InterruptedMessage(const UnitCommandOptions& options);

// The result of a unit whose operation was cut off: kExitInterrupted and that line.
DeviceResult InterruptedResult(const UnitCommandOptions& options, const std::string& device,
                               std::int32_t recordsSent, double seconds);
