/*
 * Splits the units that CheckUnits queried into those the version guard lets through and those it
 * holds back. Each unit held back becomes a finished kExitSkipped result carrying what its query
 * found. The units let through replace options->devices, and options->checkedStates holds their
 * queried "mode:application" at the same index. A note line goes to `notes` for each unit held
 * back, and for each unit let through at the same or a newer version.
 */
#include "cli/update_guard.h"

#include "cli/exit_codes.h"
#include "cli/unit_check.h"

std::vector<DeviceResult> ApplyVersionGuard(UnitCommandOptions* options, const std::string& self,
                                            const std::string& release,
                                            std::vector<std::string>* notes) {
    const std::vector<CheckedUnit> units = CheckUnits(*options, self, release);
    std::vector<DeviceResult> skipped;
    std::vector<std::string> devices;
    std::vector<std::string> states;
    for (const CheckedUnit& unit : units) {
        // The prefix of every note for this unit; "?" stands in when the release text is empty.
        const std::string sideBySide = unit.device + ": unit " + unit.application + ", release " +
                                       (release.empty() ? "?" : release);
        if (!unit.allowed) {
            notes->push_back(sideBySide + ": skipped, " + unit.reason);
            DeviceResult result;
            result.device = unit.device;
            result.exitCode = kExitSkipped;
            result.message = "Not updated: " + unit.reason + ".";
            result.haveUnit = true;
            result.mode = unit.mode;
            result.bootloaderVersion = unit.bootloader;
            result.applicationVersion = unit.application;
            skipped.push_back(result);
            continue;
        }
        // Older units get no note; an Unknown order is noted only when the unit answered its
        // query.
        if (unit.order == VersionOrder::Same)
            notes->push_back(sideBySide + ": the same version, programmed again (--include-same)");
        else if (unit.order == VersionOrder::Newer)
            notes->push_back(sideBySide + ": newer than the release, downgraded (--force-older)");
        else if (unit.order == VersionOrder::Unknown && unit.answered)
            notes->push_back(sideBySide + ": the release's version cannot be compared");
        devices.push_back(unit.device);
        states.push_back(unit.mode + ":" + unit.application);
    }
    // Both vectors are replaced whole, so a unit held back drops out of the update.
    options->devices = devices;
    options->checkedStates = states;
    // The single-unit fields are set only when exactly one unit goes through; if that device
    // appears twice in `units`, the last match wins.
    if (devices.size() == 1) {
        options->checked = true;
        for (const CheckedUnit& unit : units)
            if (unit.device == devices[0]) {
                options->checkedMode = unit.mode;
                options->checkedApplication = unit.application;
            }
    }
    return skipped;
}
