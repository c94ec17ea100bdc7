/*
 * Turns the readings of one operation's reports and of a query into the printed fields of a
 * DeviceResult. SetOutcome takes the exit code from ExitCodeOf and the cleaned result text from
 * the reader, and SetUnitStatus takes the mode and versions from a UnitStatus.
 */
#include "cli/device_result.h"

#include "cli/exit_codes.h"
#include "common/text_conversion.h"
#include "fronts/result_texts.h"

void SetUnitStatus(DeviceResult* result, const UnitStatus& status) {
    result->haveUnit = true;
    result->mode = ModeName(status);
    // The bootloader version is set only for a unit that was found and runs its bootloader;
    // otherwise the field is left empty.
    result->bootloaderVersion =
        status.found && status.inBootloader ? BootloaderVersionText(status.bootloaderVersion) : "";
    // A unit that was not found passes 0, and its text is left to ApplicationVersionText.
    result->applicationVersion =
        ToUtf8(ApplicationVersionText(status.found ? status.applicationVersion : 0));
}

int ExitCodeOf(Outcome outcome, Operation operation) {
    switch (outcome) {
        case Outcome::Succeeded:
            return kExitSuccess;
        case Outcome::NoResponse:
            return kExitNoResponse;
        case Outcome::WrongResponse:
            return kExitWrongResponse;
        case Outcome::ModeChangeFailed:
            return kExitBootloadFailed;
        case Outcome::Unverified:
            return kExitUnverified;
        case Outcome::UpdateFailed:
        case Outcome::Pending:
            break;
    }
    // UpdateFailed and Pending, and any value not listed, land here: kExitUpdateFailed for an
    // update, kExitBootloadFailed for every other operation, a query included.
    return operation == Operation::Update ? kExitUpdateFailed : kExitBootloadFailed;
}

void SetOutcome(DeviceResult* result, const ReportReader& reading) {
    result->exitCode = ExitCodeOf(reading.outcome(), reading.operation());
    result->message = ToUtf8(reading.resultText());
    // Some release texts end in a line break of their own, meant for a message box.
    while (!result->message.empty() &&
           (result->message.back() == '\n' || result->message.back() == ' '))
        result->message.pop_back();
    result->failedStep = FailedStepName(reading.failedStep());
    result->recordsSent = reading.recordsSent();
}
