/*
 * Passes the window's presses, confirmations and worker reports to a WindowHistory, which decides
 * what becomes a history entry. Each entry it hands back is appended to the history file. A report
 * that ends an operation while the window is inactive also raises a desktop notice.
 */
#include "ui/operation_records.h"

#include <QtGlobal>

#include "app/operation_notice.h"
#include "history/history_file.h"
#include "ui/qt_text.h"

OperationRecords::OperationRecords(std::function<double()> now, std::string release,
                                   std::string host, std::unique_ptr<DesktopNotices> notices)
    : history_(std::move(now), std::move(release), std::move(host)), notices_(std::move(notices)) {}

void OperationRecords::append(const HistoryEntry& entry) {
    std::string error;
    // A history that cannot be written costs a warning, never the operation.
    if (!AppendHistory(HistoryPath(), entry, &error))
        qWarning("reflasher: the history was not written: %s", error.c_str());
}

void OperationRecords::pressed(const WindowHistory::Press& press) {
    if (auto earlier = history_.command(press)) append(*earlier);
}

void OperationRecords::confirmed(bool started) {
    history_.confirmed(started);
}

void OperationRecords::refusedBusy() {
    if (auto entry = history_.refusedBusy()) append(*entry);
}

void OperationRecords::report(const WindowMessage& message, bool windowActive) {
    const WindowHistory::Taken taken = history_.take(message);
    // A notice needs three things: an ended operation, an inactive window and a notices object. It
    // is raised before the completed entry, if any, is appended.
    if (taken.ended && !windowActive && notices_) {
        const OperationNotice notice = FinishedOperationNotice(
            taken.ended->operation, taken.ended->device, taken.ended->outcome);
        notices_->notify(Q(notice.summary), Q(notice.body));
    }
    if (taken.complete) append(*taken.complete);
}

void OperationRecords::close() {
    if (auto entry = history_.flush()) append(*entry);
}
