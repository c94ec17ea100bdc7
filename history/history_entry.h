#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// PrintableText, which every reader of the history uses to show its texts.
#include "common/printable_text.h"

// One line of this computer's update history: a unit operation and what it came to. Fields
// that were not known stay empty (strings) or at their defaults.
struct HistoryEntry {
    std::string time;        // UTC, "2026-12-12T21:55:32Z"
    std::string device;      // the Dante device name, as typed or found on the network
    std::string operation;   // "update", "enter-bootload", "exit-bootload"
    std::string beforeMode;  // "bootloader", "application", "not found"
    std::string beforeApplication;
    std::string afterMode;
    std::string afterApplication;
    std::string afterBootloader;
    std::string release;           // the release's version, "V1.2"
    bool factoryDefaults = false;  // an update that restored the factory defaults
    std::string domain;            // the Dante domain the unit was reached in; empty: none
    std::string outcome;           // "success", "update-failed", "skipped", ...
    // Why it came to the outcome where the outcome alone does not say ("login-refused",
    // "ddm-link-lost", "unit-silent", ...); empty when nothing more is known. Lines written
    // before there was a cause have none.
    std::string cause;
    std::int64_t recordsSent = 0;
    double seconds = 0;
    int exitCode = 0;
    std::string host;     // this computer's name
    std::string program;  // "reflasher-cli", "reflasher"
};

// One JSON object, no line break. Text that is not UTF-8 is written with its bad bytes escaped.
std::string EncodeHistoryEntry(const HistoryEntry& entry);

// False for anything but one JSON object whose members, where present, have the right types
// ("time", "device", "operation" and "outcome" must be there).
bool DecodeHistoryEntry(std::string_view line, HistoryEntry* entry);

// The current time as HistoryEntry::time wants it.
std::string HistoryTimeNow();

// HistoryEntry::time in this computer's local time, "2026-12-12 22:55:32"; the text as it is
// when it is not a time this program wrote.
std::string HistoryLocalTime(const std::string& utc);
