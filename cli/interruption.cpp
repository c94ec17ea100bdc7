#include "cli/interruption.h"

#include "cli/exit_codes.h"
#include "common/text_conversion.h"
#include "fronts/failure_causes.h"
#include "messages/string_table.h"

namespace {

bool Begins(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// "Interrupted" and what the unit may be left in, in the words the window uses too.
std::string Cut(const std::string& lead, Operation operation, bool firmware, bool changed) {
    return lead + " " + ToUtf8(LeftInText(operation, firmware, changed));
}

// An update whose progress is known: only what the unit may really be left in.
std::string UpdateCutAt(const UnitCommandOptions& options, const ReachedPoint& at) {
    if (Begins(at.step, "Waiting for the unit to restart"))
        return "Interrupted while the unit restarted after its update: query it to see what it "
               "runs.";
    if (at.step == ToUtf8(UiText(ids::kFactoryDefaults)))
        return Cut(
            options.noFirmware ? "Interrupted." : "Interrupted after the image was programmed.",
            Operation::Update, false, true);
    if (IsProgrammingStep(at.step)) {
        if (at.imageRecords > 0 && at.done >= at.imageRecords)
            return "Interrupted after every record was sent. The unit may not have closed the "
                   "programming: query it, and run the update again if it shows no application.";
        return Cut("Interrupted.", Operation::Update, true, true);
    }
    // Nothing of the erase yet: the update checks the unit first.
    if (options.enterBootload)
        return Cut("Interrupted before the erase.", Operation::EnterBootload, true, true);
    return Cut("Interrupted before the erase.", Operation::Update, true, false);
}

Operation OperationOf(UnitCommand command) {
    switch (command) {
        case UnitCommand::Update:
            return Operation::Update;
        case UnitCommand::EnterBootload:
            return Operation::EnterBootload;
        case UnitCommand::ExitBootload:
            return Operation::ExitBootload;
        case UnitCommand::Query:
            break;
    }
    return Operation::Query;
}

}  // namespace

std::string InterruptedMessage(const UnitCommandOptions& options, const ReachedPoint* reached) {
    if (options.command == UnitCommand::Update && reached) return UpdateCutAt(options, *reached);
    // A query changes nothing; any other operation may have changed the unit already.
    return Cut("Interrupted.", OperationOf(options.command), !options.noFirmware,
               options.command != UnitCommand::Query);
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
