/*
 * Records a history entry for each Update, Enter Bootload or Exit Bootload press made in the main
 * window. command opens a pending entry; confirmed says whether the operation started; take feeds
 * each window message to a ReportReader. Once the reader reports the end, finish fills the
 * outcome; the after-state comes either at once or from a follow-up query. State runs Idle →
 * Pressed → Running → (AwaitingQuery) → Idle. A press while an entry awaits its query hands that
 * entry back through flush, so it is not lost.
 */
#include "app/window_history.h"

#include "common/text_conversion.h"
#include "fronts/result_texts.h"
#include "messages/window_message.h"
#include "messages/window_message_ids.h"

namespace {

// The buttons' control ids (the main window's Update, Enter Bootload, Exit Bootload).
constexpr int kUpdateButton = 1004;
constexpr int kEnterButton = 1043;
constexpr int kExitButton = 1039;

// The exit code and outcome name written into a history entry.
struct OutcomeCode {
    int exitCode;
    const char* name;
};

// ModeChangeFailed and Pending share the bootload-failed code with any value not listed.
OutcomeCode CodeOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::Succeeded:
            return {0, "success"};
        case Outcome::NoResponse:
            return {3, "no-response"};
        case Outcome::WrongResponse:
            return {4, "wrong-response"};
        case Outcome::UpdateFailed:
            return {5, "update-failed"};
        case Outcome::Unverified:
            return {10, "unverified"};
        case Outcome::ModeChangeFailed:
        case Outcome::Pending:
            break;
    }
    return {6, "bootload-failed"};
}

// Both 0 and all ones count as no application, so either leaves afterApplication empty.
bool ValidApplication(std::uint32_t version) {
    return version != 0 && version != 0xFFFFFFFFu;
}

}  // namespace

// A status that was not found leaves both after-versions empty. The bootloader version is recorded
// only when the unit is in its bootloader.
void SetStateAfter(const UnitStatus& status, HistoryEntry& entry) {
    entry.afterMode = ModeName(status);
    entry.afterApplication = status.found && ValidApplication(status.applicationVersion)
                                 ? ToUtf8(ApplicationVersionText(status.applicationVersion))
                                 : std::string();
    entry.afterBootloader = status.found && status.inBootloader
                                ? BootloaderVersionText(status.bootloaderVersion)
                                : std::string();
}

WindowHistory::WindowHistory(std::function<double()> now, std::string release, std::string host)
    : now_(std::move(now)),
      release_(std::move(release)),
      host_(std::move(host)),
      reading_(Operation::Query) {}

// A press of any other control returns nothing and leaves the pending entry and state untouched.
std::optional<HistoryEntry> WindowHistory::command(const Press& press) {
    const Operation operation = press.id == kUpdateButton  ? Operation::Update
                                : press.id == kEnterButton ? Operation::EnterBootload
                                : press.id == kExitButton  ? Operation::ExitBootload
                                                           : Operation::Query;
    if (operation == Operation::Query) return std::nullopt;
    // Only an entry awaiting its follow-up query comes back here. One still Pressed or Running is
    // dropped when the new entry replaces it.
    std::optional<HistoryEntry> earlier = flush();
    pending_ = HistoryEntry{};
    pending_.device = press.device;
    pending_.operation = operation == Operation::Update          ? "update"
                         : operation == Operation::EnterBootload ? "enter-bootload"
                                                                 : "exit-bootload";
    pending_.beforeApplication = press.application;
    // Release and factory defaults are recorded only for updates. Other operations leave them at
    // their defaults.
    if (operation == Operation::Update) {
        pending_.release = release_;
        pending_.factoryDefaults = press.factoryDefaults;
    }
    pending_.domain = press.domain;
    pending_.host = host_;
    pending_.program = "reflasher";
    // A fresh reader per press, so the outcome and record count come from this operation's
    // messages alone.
    reading_ = ReportReader(operation, UpdateChoice{press.updateFirmware, press.factoryDefaults});
    state_ = State::Pressed;
    start_ = now_();
    return earlier;
}

// A second call, or one without a press, does nothing. Not starting returns to Idle with no entry.
// The clock restarts here, so seconds exclude the time the prompt was open.
void WindowHistory::confirmed(bool started) {
    if (state_ != State::Pressed) return;
    state_ = started ? State::Running : State::Idle;
    start_ = now_();
}

// The entry is returned at once with zero seconds and records; its after-state fields stay empty.
std::optional<HistoryEntry> WindowHistory::refusedBusy() {
    if (state_ != State::Pressed) return std::nullopt;
    state_ = State::Idle;
    // Named as reflasher-cli names a unit it finds busy.
    pending_.time = HistoryTimeNow();
    pending_.exitCode = 9;
    pending_.outcome = "busy";
    pending_.seconds = 0;
    pending_.recordsSent = 0;
    return pending_;
}

void WindowHistory::finish() {
    const OutcomeCode code = CodeOf(reading_.outcome());
    pending_.time = HistoryTimeNow();
    pending_.exitCode = code.exitCode;
    pending_.outcome = code.name;
    // Example: confirmed at 10.0 and ended at 42.5 records 32.5 seconds.
    pending_.seconds = now_() - start_;
    pending_.recordsSent = reading_.recordsSent();
}

WindowHistory::Taken WindowHistory::take(const WindowMessage& message) {
    Taken taken;
    // Messages before confirmation or after completion are ignored entirely.
    if (state_ == State::Idle || state_ == State::Pressed) return taken;
    // The reader also takes the follow-up query's messages, so its status describes the unit after
    // the operation.
    const ReportEffect effect = reading_.take(message);
    if (state_ == State::AwaitingQuery) {
        // The follow-up query after the outcome: what the unit is now.
        if (message.id == UM_QUERY_DONE || message.id == UM_NO_RESPONSE) {
            // A unit that did not answer is recorded with a default status, so both after-versions
            // are empty.
            SetStateAfter(message.id == UM_QUERY_DONE ? reading_.status() : UnitStatus{}, pending_);
            state_ = State::Idle;
            taken.complete = pending_;
        }
        return taken;
    }
    if (!effect.ended) return taken;
    finish();
    // ended is reported whenever the outcome is known. complete is reported only once the
    // after-state is filled, which may be on a later message.
    taken.ended = pending_;
    if (reading_.operation() == Operation::EnterBootload) {
        // Decided by the query round that found the unit in its bootloader, or did not.
        SetStateAfter(reading_.status(), pending_);
    } else if (effect.queryAfter) {
        // The entry waits here for UM_QUERY_DONE or UM_NO_RESPONSE before being completed.
        state_ = State::AwaitingQuery;
        return taken;
    } else if (reading_.outcome() == Outcome::NoResponse) {
        pending_.afterMode = "not found";
    }
    state_ = State::Idle;
    taken.complete = pending_;
    return taken;
}

// Anything other than an entry awaiting its query is discarded, and the state returns to Idle
// either way.
std::optional<HistoryEntry> WindowHistory::flush() {
    if (state_ != State::AwaitingQuery) {
        state_ = State::Idle;
        return std::nullopt;
    }
    state_ = State::Idle;
    return pending_;
}
