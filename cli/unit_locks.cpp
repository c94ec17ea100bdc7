/*
 * Takes or adopts a lock for each unit a command names, drops the units another process holds and
 * returns them as busy results, which ReportBusy then prints and records in the history. LockUnits
 * rewrites options in place: devices, and the checkedStates and enterFirst lists kept
 * index-aligned with them, are filtered together, and lockFds is rebuilt from the locks actually
 * held, while the UnitLock objects move into held.
 */
#include "cli/unit_locks.h"

#include <ostream>

#include "cli/exit_codes.h"
#include "cli/history_record.h"
#include "cli/json_events.h"

DeviceResult BusyResult(const std::string& device, const UnitLock& lock) {
    DeviceResult result;
    result.device = device;
    result.exitCode = kExitBusy;
    result.message = UnitBusyMessage(device, lock);
    return result;
}

std::vector<DeviceResult> LockUnits(UnitCommandOptions* options, std::vector<UnitLock>* held,
                                    std::ostream& err) {
    std::vector<DeviceResult> busy;
    std::vector<std::string> devices;
    std::vector<std::string> checkedStates;
    std::vector<bool> enterFirst;
    std::vector<std::pair<std::string, int>> lockFds;
    const char* operation = UnitCommandName(options->command);
    for (std::size_t i = 0; i < options->devices.size(); ++i) {
        const std::string& device = options->devices[i];
        // A query takes the lock shared and every other command exclusive; with --unit-lock-fd the
        // inherited descriptor is adopted for each device instead of taking a new lock.
        UnitLock lock =
            options->unitLockFd >= 0
                ? UnitLock::Adopt(options->unitLockFd, device, operation)
                : UnitLock::Take(device, operation, {},
                                 options->command == UnitCommand::Query ? UnitLock::Use::Shared
                                                                        : UnitLock::Use::Exclusive);
        if (lock.busy()) {
            busy.push_back(BusyResult(device, lock));
            continue;
        }
        if (!lock.held()) {
            // One write: a fleet child's error lines are read line by line.
            const std::string line = "reflasher-cli: warning: " + device +
                                     " is not guarded against a second operation from this "
                                     "computer: " +
                                     lock.error() + "\n";
            err.write(line.data(), static_cast<std::streamsize>(line.size()));
        }
        devices.push_back(device);
        // Entries are copied from the same index as the device they belong to, keeping the lists
        // aligned with devices after busy ones are dropped.
        if (i < options->checkedStates.size()) checkedStates.push_back(options->checkedStates[i]);
        if (i < options->enterFirst.size()) enterFirst.push_back(options->enterFirst[i]);
        if (lock.held()) lockFds.emplace_back(device, lock.fd());
        // A lock that could not be used is kept as well, so held has one entry for every device
        // that goes ahead.
        held->push_back(std::move(lock));
    }
    options->devices = std::move(devices);
    if (!options->checkedStates.empty()) options->checkedStates = std::move(checkedStates);
    if (!options->enterFirst.empty()) options->enterFirst = std::move(enterFirst);
    options->lockFds = std::move(lockFds);
    return busy;
}

void ReportBusy(const UnitCommandOptions& options, const std::vector<DeviceResult>& busy,
                std::ostream& out, std::ostream& err) {
    for (const DeviceResult& result : busy) {
        if (options.json)
            out << EncodeResult(result) << '\n';
        else
            err << result.message << '\n';
        RecordHistory(options, result, err);
    }
    // Both streams are flushed so the busy lines are out before the command's later output.
    out.flush();
    err.flush();
}
