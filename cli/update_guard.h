#pragma once

#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/device_result.h"

// The version guard of `update`: queries the units (see unit_check.h), keeps in
// `options->devices` those the guard lets through (with what their query found, for the history
// and for the children), and returns a result for each unit held back (exit code kExitSkipped).
// `notes` gets a line for every unit that is not older than the release: held back and why, or
// let through by --include-same / --force-older.
std::vector<DeviceResult> ApplyVersionGuard(UnitCommandOptions* options, const std::string& self,
                                            const std::string& release,
                                            std::vector<std::string>* notes);
