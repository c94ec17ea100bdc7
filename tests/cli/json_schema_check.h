// Checks reflasher-cli's JSON lines against docs/json-events.schema.json, with the checker of
// scripts/check-json-events.py (Debian's python3-jsonschema), so that the documented shape and
// the program's real output cannot part.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "child_process.h"

// Writes `lines` to `path` and checks them; a failed expectation names every fault. `events`
// receives the checker's count of lines per event ("plan=7 summary=1").
inline void ExpectLinesFollowSchema(const std::string& lines, const std::string& path,
                                    std::string* events = nullptr) {
    std::ofstream(path, std::ios::binary) << lines;
    const ProcessOutput check =
        RunProgram(REFLASHER_PYTHON, {REFLASHER_JSON_CHECK, REFLASHER_JSON_SCHEMA, path}, 60000);
    EXPECT_EQ(check.exitCode, 0) << check.err << "\n" << lines;
    if (events) *events = check.out;
}
