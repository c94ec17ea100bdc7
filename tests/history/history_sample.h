#pragma once

#include <string>

#include "history/history_entry.h"

// A whole line's worth of history: a successful update of `device`, every field given.
inline HistoryEntry Sample(const std::string& device) {
    HistoryEntry e;
    e.time = "2026-12-12T21:55:32Z";
    e.device = device;
    e.operation = "update";
    e.beforeMode = "bootloader";
    e.beforeApplication = "Not found";
    e.afterMode = "application";
    e.afterApplication = "1.2";
    e.release = "V1.2";
    e.outcome = "success";
    e.recordsSent = 6249;
    e.seconds = 7.5;
    e.exitCode = 0;
    e.host = "bench-3";
    e.program = "reflasher-cli";
    return e;
}
