#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fronts/report_reading.h"

// Whether an update holds. After the restart the unit is asked its versions once more, and an
// update that programmed the firmware counts as done only when the unit then runs the release's
// application. The sequence's own success says only that the unit accepted every record; a unit
// that comes back with another version, without an application, or not at all must never be
// reported as updated. Both fronts decide this here.
enum class UpdateCheck {
    Verified,       // the unit runs the release's version
    OtherVersion,   // it runs another application version
    NoApplication,  // it answered without an application (its bootloader still runs)
    Unanswered,     // it did not answer after its restart
    NotChecked,     // nothing to compare: no firmware was programmed, or the release names no
                    // version this build can read
};

// `firmwareProgrammed`: the update's result was a success and it programmed the image (not a
// factory-defaults-only run). `answered`: the query after the restart found the unit, `status`
// is what it found. `releaseVersion`: ReleaseVersionText of the build's release ("V1.2").
UpdateCheck CheckUpdatedUnit(bool firmwareProgrammed, bool answered, const UnitStatus& status,
                             std::string_view releaseVersion);

// Whether the result may be called a success: Verified and NotChecked.
bool UpdateCheckPasses(UpdateCheck check);

// The result text of a check that does not pass, one or two sentences that end in the next
// step: "The firmware was updated, but the unit reports version 1.0, not V1.2. ...". Empty for
// one that passes.
std::u16string UpdateCheckText(UpdateCheck check, const UnitStatus& status,
                               std::string_view releaseVersion);

// The cause as scripts read it ("other-version", "no-application", "no-answer-after-restart");
// empty for one that passes.
const char* UpdateCheckCause(UpdateCheck check);
