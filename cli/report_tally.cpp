/*
 * Turns the worker's window messages for one unit command into progress, the last query's findings
 * and an exit code. take() updates progress_ for the three progress messages and returns true only
 * for them. Outcome messages set outcome_ through the first-wins lambda. Version messages fill
 * round_ until UM_QUERY_DONE folds it into status_ through finishQuery(). exitCode() picks the
 * code by command, and resultText() maps that code and command to display text, so both read right
 * only after every report has been taken.
 */
#include "cli/report_tally.h"

#include "app/string_table.h"
#include "bootloader/sequence/progress_texts.h"
#include "cli/exit_codes.h"
#include "common/text_conversion.h"
#include "messages/window_message.h"
#include "messages/window_message_ids.h"
#include "package/build_package.h"

namespace {

// The step of a progress line "Progress: Application".
std::string StepOf(const std::u16string& line) {
    // FormatProgressText with an empty step yields the text that comes before any step name, so
    // its length is the prefix to strip; a line that lacks the prefix is converted whole.
    const std::u16string prefix = FormatProgressText(u"");
    if (line.compare(0, prefix.size(), prefix) == 0) return ToUtf8(line.substr(prefix.size()));
    return ToUtf8(line);
}

}  // namespace

const char* ModeName(const UnitStatus& status) {
    if (!status.found) return "not found";
    return status.inBootloader ? "bootloader" : "application";
}

std::string BootloaderVersionText(std::uint16_t version) {
    // Splits the packed value into its high and low byte, for example 258 gives 258 / 256 = 1 and
    // 258 % 256 = 2, so "1.2".
    return std::to_string(version / 256) + "." + std::to_string(version % 256);
}

bool ReportTally::take(const WindowMessage& message) {
    // Writes only while outcome_ still holds its starting value of -1, so later outcome reports of
    // the same run never replace the first one.
    auto decide = [this](int code) {
        if (outcome_ < 0) outcome_ = code;
    };
    switch (message.id) {
        case UM_PROGRESS_TEXT:
            if (const auto* text = message.payload.get<std::u16string>())
                progress_.step = StepOf(*text);
            return true;
        case UM_PROGRESS_RANGE:
            // A range report carries the total in lParam and the current position in wParam, so it
            // also resets done.
            progress_.total = static_cast<std::int32_t>(message.lParam);
            progress_.done = static_cast<std::int32_t>(message.wParam);
            return true;
        case UM_PROGRESS_POSITION:
            progress_.done = static_cast<std::int32_t>(message.wParam);
            // recordsSent_ follows the position only while the step is the application step, so
            // positions reported during other steps are never counted as records.
            if (progress_.step == ToUtf8(kStepApplication)) recordsSent_ = progress_.done;
            return true;
        // Outcome and version reports leave the switch and return false, because they do not move
        // the progress.
        case UM_UPDATE_SUCCEEDED:
            decide(kExitSuccess);
            break;
        case UM_UPDATE_FAILED:
            decide(kExitUpdateFailed);
            break;
        case UM_NO_RESPONSE:
            decide(kExitNoResponse);
            break;
        case UM_WRONG_RESPONSE:
            decide(kExitWrongResponse);
            break;
        case UM_EXIT_BOOTLOAD_RESULT:
            // A nonzero wParam means the exit succeeded; zero gives kExitBootloadFailed unless an
            // earlier report already decided.
            decide(message.wParam != 0 ? kExitSuccess : kExitBootloadFailed);
            break;
        case UM_ENTER_BOOTLOAD_RESULT:
            // Marks the round as having met a unit in its application; finishQuery turns this into
            // found without inBootloader.
            roundApplication_ = true;
            break;
        case UM_BOOTLOADER_VERSION:
            // A bootloader version report is the only one that sets inBootloader, so a round
            // without it counts as the application.
            round_.found = true;
            round_.inBootloader = true;
            round_.bootloaderVersion = static_cast<std::uint16_t>(message.wParam);
            break;
        case UM_APPLICATION_VERSION:
            // The application version alone does not mark the unit found.
            round_.applicationVersion = static_cast<std::uint32_t>(message.lParam);
            break;
        case UM_ENABLE_ENTER_BOOTLOAD:
            // Only a unit found running its application gets Enter Bootload switched on.
            if (message.wParam != 0) roundApplication_ = true;
            break;
        case UM_QUERY_DONE:
            finishQuery();
            break;
        default:
            break;
    }
    return false;
}

void ReportTally::finishQuery() {
    // A round counts as found through a bootloader version or an application-side report; round_
    // is then reset so the next query starts from the defaults again.
    if (roundApplication_) round_.found = true;
    status_ = round_;
    // everFound_ keeps any answer from any round, so EnterBootload can tell a unit that never
    // answered from one that stayed in its application.
    everFound_ = everFound_ || round_.found;
    queried_ = true;
    round_ = UnitStatus{};
    roundApplication_ = false;
}

int ReportTally::exitCode() const {
    switch (command_) {
        case UnitCommand::Query:
            // Query succeeds only when a query finished and its last round found the unit.
            return queried_ && status_.found ? kExitSuccess : kExitNoResponse;
        case UnitCommand::EnterBootload:
            if (queried_ && status_.found && status_.inBootloader) return kExitSuccess;
            // A unit that never answered at all is no unit; one that answered but stayed in its
            // application (or did not come back from its restart) did not enter bootload mode.
            return everFound_ ? kExitBootloadFailed : kExitNoResponse;
        case UnitCommand::ExitBootload:
            // With no outcome report the exit counts as failed.
            return outcome_ >= 0 ? outcome_ : kExitBootloadFailed;
        case UnitCommand::Update:
            return outcome_ >= 0 ? outcome_ : kExitUpdateFailed;
    }
    // Reached only when command_ holds none of the four enumerated commands.
    return kExitUpdateFailed;
}

std::u16string ReportTally::resultText() const {
    const int code = exitCode();
    switch (code) {
        case kExitNoResponse:
            // For Query and EnterBootload, no response is shown as the unit not being found; the
            // other commands use the updater's no-response error text.
            if (command_ == UnitCommand::Query || command_ == UnitCommand::EnterBootload)
                return std::u16string(UiText(ids::kNotFound));
            return UpdaterProperties.GetText(u"error-message.NoResponse");
        case kExitWrongResponse:
            return UpdaterProperties.GetText(u"error-message.WrongResponse");
        default:
            break;
    }
    switch (command_) {
        case UnitCommand::Update:
            return std::u16string(
                UiText(code == kExitSuccess ? ids::kUpdateSucceeded : ids::kUpdateFailed));
        case UnitCommand::ExitBootload:
            return std::u16string(UiText(code == kExitSuccess ? ids::kExited : ids::kExitFailed));
        case UnitCommand::EnterBootload:
            return std::u16string(
                UiText(code == kExitSuccess ? ids::kBootloadEnabled : ids::kEnterFailed));
        case UnitCommand::Query:
            break;
    }
    // A Query has no text of its own beyond the not-found case, so it returns an empty string.
    return {};
}
