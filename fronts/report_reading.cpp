/*
 * Turns the workers' window messages into one account of an operation. Progress reports update the
 * step, range and position. Result reports become notices through result(). Version-query reports
 * fill the round under way until UM_QUERY_DONE, when finishQuery() commits the round and, for
 * Enter Bootload, chooses between success, another round and failure. take() must see the reports
 * once each, in arrival order, because round state carries from one message to the next.
 */
#include "fronts/report_reading.h"

#include <vector>

#include "common/text_conversion.h"
#include "fronts/result_texts.h"
#include "fronts/unit_identity.h"
#include "history/history_entry.h"
#include "messages/string_table.h"
#include "messages/window_message.h"
#include "messages/window_message_ids.h"
#include "package/build_package.h"

namespace {

// The step of a progress line "Progress: Application".
std::string StepOf(const std::u16string& line) {
    // ProgressText with an empty step gives the prefix alone, so "Progress: Application" becomes
    // "Application" and any other line is kept whole.
    const std::u16string prefix = ProgressText(u"");
    if (line.compare(0, prefix.size(), prefix) == 0) return ToUtf8(line.substr(prefix.size()));
    return ToUtf8(line);
}

std::u16string Text(int id) {
    return std::u16string(UiText(id));
}

// Joins with one space and leaves `first` as it is when `second` is empty, so a missing detail
// adds no trailing space.
std::u16string Joined(std::u16string first, const std::u16string& second) {
    if (!second.empty()) first += u" " + second;
    return first;
}

}  // namespace

const char* ModeName(const UnitStatus& status) {
    if (!status.found) return "not found";
    return status.inBootloader ? "bootloader" : "application";
}

std::string BootloaderVersionText(std::uint16_t version) {
    return std::to_string(version / 256) + "." + std::to_string(version % 256);
}

// Compares against the string table's text for ids::kApplication, in UTF-8 as StepOf returns it.
bool IsProgrammingStep(const std::string& step) {
    return step == ToUtf8(UiText(ids::kApplication));
}

ReportReader::ReportReader(Operation operation, UpdateChoice choice, int maxEnterRounds)
    : operation_(operation), choice_(choice), maxEnterRounds_(maxEnterRounds) {}

// Only the run's first notice becomes first_, so later results still reach the front but change
// neither outcome() nor resultText(). queryFollows_ stays true once any result has asked for a
// follow-up query.
ReportEffect ReportReader::result(ResultNotice notice, bool queryAfter) {
    ReportEffect effect;
    if (!first_) first_ = notice;
    queryFollows_ = queryFollows_ || queryAfter;
    effect.notice = std::move(notice);
    effect.queryAfter = queryAfter;
    return effect;
}

ReportEffect ReportReader::take(const WindowMessage& message) {
    ReportEffect effect;
    const bool on = message.wParam != 0;
    switch (message.id) {
        case UM_PROGRESS_TEXT:
            if (const auto* text = message.payload.get<std::u16string>())
                progress_.step = StepOf(*text);
            effect.progressMoved = true;
            return effect;
        case UM_PROGRESS_RANGE:
            // The range report carries the total in lParam and the starting position in wParam.
            progress_.total = static_cast<std::int32_t>(message.lParam);
            progress_.done = static_cast<std::int32_t>(message.wParam);
            effect.progressMoved = true;
            return effect;
        case UM_PROGRESS_POSITION:
            progress_.done = static_cast<std::int32_t>(message.wParam);
            // recordsSent_ follows the position only during the programming step, so a later
            // step's positions leave it at the last count reached there.
            if (IsProgrammingStep(progress_.step)) recordsSent_ = progress_.done;
            effect.progressMoved = true;
            return effect;
        case UM_UPDATE_SUCCEEDED: {
            // Say what was done: the firmware, the defaults, or both.
            std::u16string text;
            // Firmware alone gives the update text, defaults alone give the defaults text, and
            // both give the two joined. With neither box set, the update text still stands.
            if (choice_.updateFirmware) text = Text(ids::kUpdateSucceeded);
            if (choice_.factoryDefaults)
                text = text.empty() ? Text(ids::kDefaultsRestored)
                                    : Joined(text, Text(ids::kDefaultsRestored));
            if (text.empty()) text = Text(ids::kUpdateSucceeded);
            effect = result({Outcome::Succeeded, text, false}, true);
            ended_ = effect.ended = true;
            return effect;
        }
        case UM_UPDATE_FAILED: {
            const auto step = static_cast<UpdateStep>(message.wParam);
            // The failed step and whether it went unanswered are kept only when this is the run's
            // first result, in step with first_.
            if (!first_) {
                failedStep_ = step;
                stepUnanswered_ =
                    message.lParam == static_cast<std::intptr_t>(StepFailure::Unanswered);
            }
            effect = result(
                {Outcome::UpdateFailed,
                 Joined(Text(ids::kUpdateFailed), FailedStepText(step, message.lParam)), true},
                true);
            ended_ = effect.ended = true;
            return effect;
        }
        case UM_NO_RESPONSE:
        case UM_WRONG_RESPONSE: {
            const bool wrong = message.id == UM_WRONG_RESPONSE;
            // Unlike the update and exit results, this result asks for no follow-up query.
            effect = result({wrong ? Outcome::WrongResponse : Outcome::NoResponse,
                             UpdaterProperties.GetText(wrong ? u"error-message.WrongResponse"
                                                             : u"error-message.NoResponse"),
                             true},
                            false);
            // An exit reports its failed result after this one; an update ends here.
            if (operation_ != Operation::ExitBootload) ended_ = effect.ended = true;
            return effect;
        }
        // A nonzero wParam means the unit left bootload mode. In either case a follow-up query is
        // asked for.
        case UM_EXIT_BOOTLOAD_RESULT:
            effect = on ? result({Outcome::Succeeded, Text(ids::kExited), false}, true)
                        : result({Outcome::ModeChangeFailed, Text(ids::kExitFailed), true}, true);
            ended_ = effect.ended = true;
            return effect;
        case UM_ENTER_BOOTLOAD_RESULT:
            // Marks the round as having found the unit in its application; finishQuery then counts
            // it as found.
            roundApplication_ = true;
            return effect;
        case UM_REQUERY_BOOTLOAD:
            roundRequery_ = true;
            return effect;
        case UM_BOOTLOADER_VERSION:
            round_.found = true;
            round_.inBootloader = true;
            round_.bootloaderVersion = static_cast<std::uint16_t>(message.wParam);
            return effect;
        case UM_APPLICATION_VERSION:
            round_.applicationVersion = static_cast<std::uint32_t>(message.lParam);
            return effect;
        case UM_ENABLE_ENTER_BOOTLOAD:
            // Only a unit found running its application gets Enter Bootload switched on.
            if (on) roundApplication_ = true;
            return effect;
        case UM_OTHER_MODEL:
            // An answer that names a model: the unit is there, whatever it runs.
            if (const auto* answer = message.payload.get<std::vector<std::uint8_t>>()) {
                round_.otherModel = true;
                round_.model = PrintableText(ModelNameOf(answer->data(), answer->size()));
            }
            return effect;
        case UM_QUERY_DONE:
            return finishQuery();
        default:
            return effect;
    }
}

ReportEffect ReportReader::finishQuery() {
    // An application answer or a named model means the unit answered, even without a bootloader
    // version report.
    if (roundApplication_ || round_.otherModel) round_.found = true;
    status_ = round_;
    everFound_ = everFound_ || round_.found;
    queried_ = true;
    const bool requery = roundRequery_;
    round_ = UnitStatus{};
    roundApplication_ = false;
    roundRequery_ = false;

    ReportEffect effect;
    // A query that comes after the outcome, such as an update's follow-up, still refreshes status_
    // but yields no effect.
    if (ended_) return effect;  // a follow-up query after the outcome
    if (operation_ == Operation::Query) {
        ended_ = effect.ended = true;
        return effect;
    }
    // Update and exit take no decision from a query; only Enter Bootload goes on past this point.
    if (operation_ != Operation::EnterBootload) return effect;
    if (status_.otherModel) {
        // Nothing was sent to restart it: this build could not program it there.
        effect = result({Outcome::WrongResponse, OtherModelText(status_.model), true}, false);
    } else if (status_.found && status_.inBootloader) {
        effect = result({Outcome::Succeeded, Text(ids::kBootloadEnabled), false}, false);
    } else if (requery && enterRounds_ < maxEnterRounds_) {
        ++enterRounds_;
        effect.requery = true;
        return effect;
    } else {
        // Silent from the start, gone after a restart, or still in its application after
        // every round: the unit is not in bootload mode, and the user is told so.
        const std::u16string why = status_.found ? Text(ids::kStillInApplication) : u"";
        // The outcome is ModeChangeFailed if any round found the unit, else NoResponse.
        effect = result({everFound_ ? Outcome::ModeChangeFailed : Outcome::NoResponse,
                         Joined(Text(ids::kEnterFailed), why), true},
                        false);
    }
    ended_ = effect.ended = true;
    return effect;
}

Outcome ReportReader::outcome() const {
    // Without a result, a query succeeded only if a finished query found the unit. Enter Bootload
    // failed, and an update or exit that never reported counts as failed.
    if (first_) return first_->outcome;
    switch (operation_) {
        case Operation::Query:
            return queried_ && status_.found ? Outcome::Succeeded : Outcome::NoResponse;
        case Operation::EnterBootload:
            return everFound_ ? Outcome::ModeChangeFailed : Outcome::NoResponse;
        case Operation::ExitBootload:
            return Outcome::ModeChangeFailed;
        case Operation::Update:
            return Outcome::UpdateFailed;
    }
    return Outcome::UpdateFailed;
}

std::u16string ReportReader::resultText() const {
    if (first_) return first_->text;
    switch (operation_) {
        case Operation::Query:
            return outcome() == Outcome::Succeeded ? u"" : Text(ids::kNotFound);
        case Operation::EnterBootload:
            return Text(ids::kEnterFailed);
        case Operation::ExitBootload:
            return Text(ids::kExitFailed);
        case Operation::Update:
            return Text(ids::kUpdateFailed);
    }
    return {};
}
