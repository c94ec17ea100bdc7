#pragma once

#include <cstdint>
#include <string>

#include "fronts/report_reading.h"

// What one unit operation came to, as printed, put into JSON and summed up for a fleet.
struct DeviceResult {
    std::string device;
    int exitCode = 0;
    std::string message;           // the result text the desktop would show
    std::int32_t recordsSent = 0;  // records the unit accepted
    std::string failedStep;        // the update step that failed ("erase", ...); empty if none
    // Why it came to this where the outcome alone does not say ("unit-silent", "service-lost",
    // "other-version", ...); empty if nothing more is known.
    std::string cause;
    double seconds = 0;  // wall time of the operation (without the follow-up query)
    // The unit's mode and versions after the operation, when a query ran.
    bool haveUnit = false;
    std::string mode;                // "bootloader", "application", "not found"
    std::string bootloaderVersion;   // "1.0"; empty unless in the bootloader
    std::string applicationVersion;  // "1.0" or "Not found"
    // Who answers under the name (a query reads it when it found the unit): the model name it
    // gave and whether it is a unit this build may program.
    bool identityRead = false;
    std::string model;
    bool thisModel = false;
};

// Fills the outcome fields (exit code, message, failed step, records) from the reading of an
// operation's reports.
void SetOutcome(DeviceResult* result, const ReportReader& reading);

// The exit code of an outcome (see exit_codes.h).
int ExitCodeOf(Outcome outcome, Operation operation);

// Fills the unit fields from a query's findings.
void SetUnitStatus(DeviceResult* result, const UnitStatus& status);
