/*
 * Follows one operation started from the desktop window, from the button press to the worker
 * report that ends it, and builds the HistoryEntry for it. command() fills the pending entry and
 * arms the tracker. take() watches progress and outcome messages while armed. finish() stamps the
 * time, the outcome, the exit code and the duration, then disarms, so each press yields at most
 * one entry. Exit codes: 0 success, 3 no response, 4 wrong response, 5 update failed, 6 bootload
 * failed.
 */
#include "history/window_history.h"

#include "common/text_conversion.h"
#include "messages/window_message.h"
#include "messages/window_message_ids.h"

namespace {

// The buttons' control ids (the main window's Update, Enter Bootload, Exit Bootload).
constexpr int kUpdateButton = 1004;
constexpr int kEnterButton = 1043;
constexpr int kExitButton = 1039;

}  // namespace

// `now` is used only to measure the duration; the entry's time stamp comes from HistoryTimeNow.
WindowHistory::WindowHistory(std::function<double()> now, std::string release, std::string host)
    : now_(std::move(now)), release_(std::move(release)), host_(std::move(host)) {}

void WindowHistory::command(int id, const std::string& device, const std::string& application) {
    const char* operation = id == kUpdateButton  ? "update"
                            : id == kEnterButton ? "enter-bootload"
                            : id == kExitButton  ? "exit-bootload"
                                                 : nullptr;
    if (!operation) return;
    // A new press replaces any pending entry that never got its outcome.
    pending_ = HistoryEntry{};
    pending_.device = device;
    pending_.operation = operation;
    pending_.beforeApplication = application;
    // Only an update records the release; the bootload operations leave it empty.
    if (id == kUpdateButton) pending_.release = release_;
    pending_.host = host_;
    pending_.program = "reflasher";
    armed_ = true;
    programming_ = false;
    start_ = now_();
}

std::optional<HistoryEntry> WindowHistory::finish(int exitCode, const std::string& outcome) {
    // Disarming first means that later reports, such as a duplicate result, produce no second
    // entry.
    armed_ = false;
    pending_.time = HistoryTimeNow();
    pending_.exitCode = exitCode;
    pending_.outcome = outcome;
    // The duration is the difference between two readings of the steady clock, so changes to the
    // wall clock do not affect it.
    pending_.seconds = now_() - start_;
    return pending_;
}

std::optional<HistoryEntry> WindowHistory::take(const WindowMessage& message) {
    // Reports that arrive before any press, or after the operation has finished, are ignored.
    if (!armed_) return std::nullopt;
    const bool update = pending_.operation == "update";
    switch (message.id) {
        case UM_PROGRESS_TEXT:
            // A progress text containing "Application" marks the phase of sending the image's
            // records; any other progress text ends it.
            if (const auto* text = message.payload.get<std::u16string>())
                programming_ = text->find(u"Application") != std::u16string::npos;
            break;
        case UM_PROGRESS_POSITION:
            // Each position report overwrites the last, so recordsSent holds the latest position
            // seen during that phase.
            if (update && programming_)
                pending_.recordsSent = static_cast<std::int64_t>(message.wParam);
            break;
        case UM_UPDATE_SUCCEEDED:
            if (update) return finish(0, "success");
            break;
        case UM_UPDATE_FAILED:
            if (update) return finish(5, "update-failed");
            break;
        // No response and a wrong response end any of the three operations, not only an update.
        case UM_NO_RESPONSE:
            return finish(3, "no-response");
        case UM_WRONG_RESPONSE:
            return finish(4, "wrong-response");
        case UM_ENTER_BOOTLOAD_RESULT:
            // A nonzero wParam means success; zero gives exit code 6.
            if (pending_.operation == "enter-bootload")
                return message.wParam != 0 ? finish(0, "success") : finish(6, "bootload-failed");
            break;
        case UM_EXIT_BOOTLOAD_RESULT:
            if (pending_.operation == "exit-bootload")
                return message.wParam != 0 ? finish(0, "success") : finish(6, "bootload-failed");
            break;
        default:
            break;
    }
    return std::nullopt;
}
