#pragma once

#include <string>

#include "cli/device_result.h"
#include "fronts/report_reading.h"

// The JSON lines of --json: one object per line, each with "event" and "schema" first; a value
// that is not known is null, and every version is "MAJOR.MINOR" ("1.2", never "V1.2").
//   {"event":"progress","schema":1,"device":"A","step":"Application","done":8,"total":6249}
//   {"event":"result","schema":1,"device":"A","outcome":"success","exit_code":0,"message":"...",
//    "records_sent":6249,"failed_step":null,"cause":null,"seconds":7.9,"unit":{"mode":
//    "application","bootloader_version":null,"application_version":"1.2"}}
//   (a query's "unit" adds the model name the unit gave and whether this build may program it:
//    "model":"TKM-1","this_model":true; a unit the query did not find has "mode":null)
//   {"event":"summary","schema":1,"outcome":"update-failed","exit_code":5,"dry_run":false,
//    "given":3,"updated":1,"skipped":1,"failed":1}   (after the results of several devices)
// docs/json-events.md is the reader's description; docs/json-events.schema.json checks it.
// A fleet run reads its child processes' lines back with DecodeEvent.

// The shape of the objects above; raised when a member changes meaning or goes away.
inline constexpr int kJsonSchemaVersion = 1;

// How the units of a run came out, for the summary: every unit given (named, or found by
// update --all) is counted once, in exactly one of the other three.
struct SummaryCounts {
    std::size_t given = 0;
    std::size_t updated = 0;  // its command succeeded (for an update: programmed and verified)
    std::size_t skipped = 0;  // left alone on purpose (the version guard, another model)
    std::size_t failed = 0;   // everything else: no answer, busy, failed, interrupted, ...

    // One more unit, by its result's exit code.
    void add(int exitCode);
};

std::string EncodeProgress(const std::string& device, const ProgressState& progress);
std::string EncodeResult(const DeviceResult& result);
// `dryRun`: the counts are the plan's (what would be updated), nothing was done.
std::string EncodeSummary(int exitCode, const SummaryCounts& counts, bool dryRun = false);

// A version text as JSON carries it: "1.2" for "V1.2" or "1.2" ("2.0.1" for "V2.0.1": the
// letter goes, the rest stays); empty (null) for none ("Not found", "").
std::string JsonVersion(const std::string& text);
// A unit's mode as JSON carries it: "bootloader" or "application"; empty (null) when the unit
// was not found.
std::string JsonMode(const std::string& mode);

// JSON texts are UTF-8: a device name that is not cannot be reported.
bool IsValidUtf8(const std::string& text);

enum class EventKind { Invalid, Progress, Result, Other };

struct DecodedEvent {
    EventKind kind = EventKind::Invalid;
    std::string device;
    ProgressState progress;  // Progress
    DeviceResult result;     // Result
};

// Checks the line's every member it uses for presence and type; Invalid for anything that is
// not one JSON object with a known "event" and well-formed members.
DecodedEvent DecodeEvent(const std::string& line);
