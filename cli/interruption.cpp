#include "cli/interruption.h"

#include "cli/exit_codes.h"
#include "common/text_conversion.h"
#include "messages/string_table.h"

namespace {

bool Begins(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// An update whose progress is known: only what the unit may really be left in.
std::string UpdateCutAt(const UnitCommandOptions& options, const ReachedPoint& at) {
    if (Begins(at.step, "Waiting for the unit to restart"))
        return "Interrupted while the unit restarted after its update: query it to see what it "
               "runs.";
    if (at.step == ToUtf8(UiText(ids::kFactoryDefaults)))
        return options.noFirmware
                   ? "Interrupted. The factory defaults may not have been restored: run the "
                     "update again."
                   : "Interrupted after the image was programmed. The factory defaults may not "
                     "have been restored: run the update again.";
    if (IsProgrammingStep(at.step)) {
        if (at.imageRecords > 0 && at.done >= at.imageRecords)
            return "Interrupted after every record was sent. The unit may not have closed the "
                   "programming: query it, and run the update again if it shows no application.";
        return "Interrupted. The unit may be erased and partly programmed: run the update "
               "again.";
    }
    // Nothing of the erase yet: the update checks the unit first.
    if (options.enterBootload)
        return "Interrupted before the erase. The unit may be restarting into its bootloader: "
               "query it before going on.";
    return "Interrupted before the erase: nothing was changed on the unit.";
}

}  // namespace

std::string InterruptedMessage(const UnitCommandOptions& options, const ReachedPoint* reached) {
    switch (options.command) {
        case UnitCommand::Update:
            if (reached) return UpdateCutAt(options, *reached);
            if (options.noFirmware)
                return "Interrupted. The factory defaults may not have been restored: run the "
                       "update again.";
            return "Interrupted. The unit may be erased and partly programmed: run the update "
                   "again.";
        case UnitCommand::EnterBootload:
            return "Interrupted. The unit may be restarting into its bootloader: query it before "
                   "going on.";
        case UnitCommand::ExitBootload:
            return "Interrupted. The unit may be starting its application: query it before going "
                   "on.";
        case UnitCommand::Query:
            return "Interrupted. Nothing was changed on the unit.";
    }
    return "Interrupted.";
}

DeviceResult InterruptedResult(const UnitCommandOptions& options, const std::string& device,
                               std::int32_t recordsSent, double seconds,
                               const ReachedPoint* reached) {
    DeviceResult result;
    result.device = device;
    result.exitCode = kExitInterrupted;
    result.message = InterruptedMessage(options, reached);
    result.recordsSent = recordsSent;
    result.seconds = seconds;
    return result;
}
