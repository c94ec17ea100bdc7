#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fronts/report_reading.h"

// The JSON lines that `reflasher-cli update --json` and `update --all --dry-run --json` write,
// read back by the site window. Tolerant of what it does not use: members it does not know are
// ignored, and null stands for an unknown text or number, so that a newer reflasher-cli beside
// this window is still understood. Strict about what it does use: a line whose "event" or
// device is missing or of the wrong type, or a result without a usable exit code, is garbage.

// One unit of the plan, as `update --all` found it.
struct SitePlanRow {
    std::string device;        // as the network gave it, raw (escape where shown)
    std::string manufacturer;  // the maker id as text
    std::int64_t model = 0;
    std::string mode;        // "bootloader", "application"; empty: no answer
    std::string bootloader;  // version texts; empty when unknown
    std::string application;
    std::string release;
    std::string compared;  // "older", "same", "newer", "unknown"; empty when not compared
    bool update = false;   // the plan's action is "update"
    bool enterBootloader = false;
    std::string unitModel;  // the model name the unit gave; empty when none was read
    std::string reason;
};

// What a unit's own run reported at its end.
struct SiteUnitResult {
    std::string outcome;  // "success", "interrupted", "busy", ...
    int exitCode = 0;
    std::string message;
    std::int32_t recordsSent = 0;
    std::string failedStep;
    std::string cause;
    double seconds = 0;
    bool haveUnit = false;  // the unit's state afterwards is known
    std::string mode;
    std::string bootloader;
    std::string application;
};

enum class SiteEventKind { Garbage, Plan, Progress, Result, Summary, Other };

struct SiteEvent {
    SiteEventKind kind = SiteEventKind::Garbage;
    std::string device;  // Plan, Progress, Result
    SitePlanRow plan;
    ProgressState progress;
    SiteUnitResult result;
    int summaryExitCode = 0;
};

// Reads one line (without its line end). An object with another "event" is Other.
SiteEvent DecodeSiteEvent(std::string_view line);
