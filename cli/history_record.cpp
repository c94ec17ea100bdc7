/*
 * Builds one HistoryEntry from a unit command's options and its DeviceResult and appends it to the
 * history file, for every command but Query. When the version guard held the unit back, the before
 * state comes from the result itself; otherwise it comes from the check recorded in the options.
 * The after state is filled only when the result saw the unit. A failed append is reported on err
 * and changes nothing else.
 */
#include "cli/history_record.h"

#include <unistd.h>

#include <ostream>

#include "cli/exit_codes.h"
#include "fronts/version_guard.h"
#include "history/history_file.h"
#include "package/build_package.h"

namespace {

std::string HostName() {
    // The buffer starts zeroed and gethostname may use only 255 bytes of it, so the last byte
    // still ends the string even if the name fills the rest. When the call fails, the host stays
    // empty, which the history command shows as a dash or null.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

void RecordHistory(const UnitCommandOptions& options, const DeviceResult& result,
                   std::ostream& err) {
    if (options.command == UnitCommand::Query) return;
    HistoryEntry entry;
    entry.time = HistoryTimeNow();
    entry.device = result.device;
    entry.operation = UnitCommandName(options.command);
    // Checked first, so a held-back unit records what its query found even when the options also
    // carry an earlier check.
    if (result.exitCode == kExitSkipped) {
        // Held back by the version guard: the unit stays as its query found it.
        entry.beforeMode = result.mode;
        entry.beforeApplication = result.applicationVersion;
    } else if (options.checked) {
        entry.beforeMode = options.checkedMode;
        entry.beforeApplication = options.checkedApplication;
    }
    if (result.haveUnit) {
        entry.afterMode = result.mode;
        entry.afterApplication = result.applicationVersion;
        entry.afterBootloader = result.bootloaderVersion;
    }
    // Only an update names a release: the version text that ReleaseVersionText reads from
    // UnitProperties.
    if (options.command == UnitCommand::Update) entry.release = ReleaseVersionText(UnitProperties);
    entry.outcome = std::string(OutcomeName(result.exitCode));
    entry.cause = result.cause;
    entry.recordsSent = result.recordsSent;
    entry.seconds = result.seconds;
    entry.exitCode = result.exitCode;
    entry.host = HostName();
    entry.program = "reflasher-cli";
    std::string error;
    if (!AppendHistory(HistoryPath(), entry, &error)) {
        // One write: a fleet child's error lines are read line by line.
        const std::string line =
            "reflasher-cli: warning: the history was not written: " + error + "\n";
        err.write(line.data(), static_cast<std::streamsize>(line.size()));
        err.flush();
    }
}
