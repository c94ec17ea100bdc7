#pragma once

#include <string_view>

// reflasher-cli's exit codes. Scripts and production lines branch on them, so the numbers
// never change.
enum CliExit : int {
    kExitSuccess = 0,
    kExitCancelled = 1,       // declined at the prompt, or the updater could not start
    kExitUsage = 2,           // bad command line; or an update nobody confirmed
    kExitNoResponse = 3,      // the unit did not answer
    kExitWrongResponse = 4,   // the unit answered but is not a unit this build may program
    kExitUpdateFailed = 5,    // the update stopped part-way (the unit stays in its bootloader)
    kExitBootloadFailed = 6,  // entering or leaving bootload mode failed
    kExitInterrupted = 7,     // stopped by a signal or a closed output before the unit's end
    // update: the version guard held the unit back (it runs the release's version or a newer
    // one); as a fleet's code only when it held back every unit, since nothing was done then
    kExitSkipped = 8,
    // update, enter-bootload, exit-bootload: another process of this computer is working on the
    // unit (it holds the unit's lock, fronts/unit_lock.h); nothing was sent to it
    kExitBusy = 9,
    // update: every record went in, but after its restart the unit reports another version
    // than the release's, none, or nothing at all (fronts/update_check.h)
    kExitUnverified = 10,
    // the local Dante ConMon service did not answer at the start; nothing was sent to the unit
    kExitNoService = 11,
    // the way to the unit broke part-way: the local ConMon service, the Domain Manager's link or
    // the current domain went away (the unit itself may be fine)
    kExitLinkLost = 12,
};

// "success", "not-run", "no-response", ... as the JSON results name them; "error" for any
// other code.
std::string_view OutcomeName(int exitCode);
// The code of an outcome name; -1 for a name that is none of ours.
int OutcomeCode(std::string_view name);

// Whether a unit with this code failed: anything but success and a unit the guard held back.
inline bool UnitFailed(int exitCode) {
    return exitCode != kExitSuccess && exitCode != kExitSkipped;
}

// The outcome of several units together: the highest code. For the update command that orders
// them by what they leave behind: a unit whose update was cut off (7) or stopped part-way (5)
// outweighs a unit of the wrong model (4), which outweighs a unit that never answered (3).
inline int WorstExit(int a, int b) {
    return a > b ? a : b;
}
