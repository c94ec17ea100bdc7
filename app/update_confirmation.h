#pragma once

#include <cstdint>
#include <string>

#include "app/prompts.h"
#include "fronts/report_reading.h"
#include "fronts/version_guard.h"

// What the window knows before an update: the unit it names, the version its last query found
// and what the two boxes ask for.
struct UpdateRequestFacts {
    std::u16string device;
    bool answered = false;  // the last query found the unit
    std::uint32_t applicationVersion = kNoApplicationVersion;
    std::string releaseVersion;    // "V1.2"; empty when the release names none
    bool programsFirmware = true;  // Update Firmware ticked and the build holds an image
    bool factoryDefaults = false;
};

// Whether the boxes ask for anything at all: an update that neither programs nor restores the
// defaults would change nothing and must not be reported as done.
bool UpdateHasWork(bool programsFirmware, bool factoryDefaults);

// The confirmation before an update. A unit already at the release's version or a later one
// (the same guard as the command line's) is named with both versions and whether the update
// rewrites or downgrades it, and Cancel is the default; restoring the defaults says that the
// unit's settings are reset. Otherwise it is the release's usual warning.
Prompt UpdateConfirmation(const UpdateRequestFacts& facts);

// "30 s": a wait in whole seconds, rounded up.
std::u16string SecondsText(std::uint32_t ms);

// The result of a successful programming, checked against what the unit reports after its
// restart (`answered`: it answered within `limitMs`): only the release's version counts as
// updated; another version, none, or no answer is an error that says which.
ResultNotice CheckedAgainstRelease(ResultNotice notice, bool answered, const UnitStatus& status,
                                   std::uint32_t limitMs);
