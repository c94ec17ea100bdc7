#pragma once

#include <string>

#include "cli/cli_options.h"
#include "cli/device_result.h"
#include "fronts/report_reading.h"

// How far a unit's operation had come when it was cut off, as its progress reports showed it.
struct ReachedPoint {
    std::string step;               // the last progress step; empty before the first
    std::int32_t done = 0;          // its position
    std::int32_t imageRecords = 0;  // the records of the image a whole programming sends
};

// What a unit may be left in when its operation is cut off part-way, in one line that says
// what to do next ("... run the update again."). Without `reached` (nothing is known of how
// far it came) the line assumes the worst the operation can leave.
std::string InterruptedMessage(const UnitCommandOptions& options,
                               const ReachedPoint* reached = nullptr);

// The result of a unit whose operation was cut off: kExitInterrupted and that line.
DeviceResult InterruptedResult(const UnitCommandOptions& options, const std::string& device,
                               std::int32_t recordsSent, double seconds,
                               const ReachedPoint* reached = nullptr);
