#include "cli/interruption.h"

#include "cli/exit_codes.h"

std::string InterruptedMessage(const UnitCommandOptions& options) {
    switch (options.command) {
        case UnitCommand::Update:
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
                               std::int32_t recordsSent, double seconds) {
    DeviceResult result;
    result.device = device;
    result.exitCode = kExitInterrupted;
    result.message = InterruptedMessage(options);
    result.recordsSent = recordsSent;
    result.seconds = seconds;
    return result;
}
