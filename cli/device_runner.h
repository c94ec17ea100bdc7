#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "cli/cli_options.h"
#include "cli/device_result.h"
#include "fronts/report_reading.h"

// Called on the calling thread for every report that moves the progress.
using ProgressCallback = std::function<void(const ProgressState&)>;

// Runs the command on one unit through the local ConMon service, with the same workers the
// desktop program runs, and then (after an update that reached the unit, and after an exit)
// the version query the desktop queues, so the result tells the unit's new mode and versions.
// The Dante runtime must be running, the build package loaded and the sequence flags set.
// `log`, when given, receives every worker report as one line.
DeviceResult RunOnDevice(const UnitCommandOptions& options, const std::string& device,
                         const ProgressCallback& progress, std::ostream* log);
