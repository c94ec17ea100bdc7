#pragma once

#include <string>

#include "cli/device_result.h"
#include "fronts/report_reading.h"

// The JSON lines of --json: one object per line, each with "event" first.
//   {"event":"progress","device":"A","step":"Application","done":8,"total":6249}
//   {"event":"result","device":"A","outcome":"success","exit_code":0,"message":"...",
//    "records_sent":6249,"failed_step":null,"cause":null,"seconds":7.9,"unit":{"mode":
//    "application","bootloader_version":null,"application_version":"1.2"}}
//   (a query's "unit" adds the model name the unit gave and whether this build may program it:
//    "model":"TKM-1","this_model":true)
//   {"event":"summary","exit_code":5,"devices":2}   (after the results of several devices)
// A fleet run reads its child processes' lines back with DecodeEvent.

std::string EncodeProgress(const std::string& device, const ProgressState& progress);
std::string EncodeResult(const DeviceResult& result);
std::string EncodeSummary(int exitCode, std::size_t devices);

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
