#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "fronts/version_guard.h"

// What the query before an update found of one unit, and what the version guard makes of it.
struct CheckedUnit {
    std::string device;
    bool answered = false;
    std::string mode;         // "bootloader", "application", "not found"
    std::string application;  // "1.0", "Not found"
    std::string bootloader;   // "1.0"; empty unless in the bootloader
    std::string message;      // the query's result text (why it found no unit)
    // Who answered (see DeviceResult): read only from a unit that answered the query.
    bool identityRead = false;
    std::string model;
    bool thisModel = false;
    VersionOrder order = VersionOrder::Unknown;
    bool allowed = true;  // the guard lets the update go ahead
    std::string reason;   // why not, when held back
};

// Asks every unit of `options.devices` its mode and versions, each through a child process of
// `self` running `query --device NAME --json`, at most `options.parallel` at once, and compares
// it with `release`. A child that gives no result within its bound counts as a unit that did
// not answer.
std::vector<CheckedUnit> CheckUnits(const UnitCommandOptions& options, const std::string& self,
                                    const std::string& release);

// The guard's verdict on a unit from a query's findings.
CheckedUnit JudgeUnit(const std::string& device, const std::string& mode,
                      const std::string& application, const std::string& release,
                      const GuardFlags& flags);
