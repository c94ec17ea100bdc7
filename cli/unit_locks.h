#pragma once

#include <iosfwd>
#include <vector>

#include "cli/cli_options.h"
#include "cli/device_result.h"
#include "fronts/unit_lock.h"

// The units' locks for a command that changes them (update, enter-bootload, exit-bootload),
// taken before anything is sent to a unit and held until the command ends.
//
// Every device of `options` is locked (a fleet's child adopts the lock its parent handed down
// with --unit-lock-fd). A device that another process holds is taken out of `options->devices`
// and comes back as a busy result; the locks held go into `held`, their descriptors into
// `options->lockFds` for the children. A lock that cannot be used at all (no folder, a file
// that is not one) is warned about on `err` and the device goes ahead unguarded, as it did
// before there were locks.
std::vector<DeviceResult> LockUnits(UnitCommandOptions* options, std::vector<UnitLock>* held,
                                    std::ostream& err);

// The result of a unit found busy: kExitBusy and the line that says who holds it.
DeviceResult BusyResult(const std::string& device, const UnitLock& lock);

// Prints each busy unit's result (a JSON result line with --json on standard output, else
// its text on standard error) and records it in the history.
void ReportBusy(const UnitCommandOptions& options, const std::vector<DeviceResult>& busy,
                std::ostream& out, std::ostream& err);
