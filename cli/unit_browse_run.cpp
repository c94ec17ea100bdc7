/*
 * Browses the network for units and turns the browse outcome into an exit code and error lines.
 * BrowseUnits starts the Dante side, runs run_unit_browse against a window backed by a message
 * queue, then drains the queued UM_UNIT_FOUND reports. Units of the build's model are gathered in
 * a UnitList and listed first; other units follow, deduplicated by name. afterBrowse runs while
 * the Dante side is still up, before stopDante, and the outcome checks come after. MakerIdText
 * renders a 64-bit maker id as text when its bytes are printable, else as hex.
 */
#include "cli/unit_browse_run.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>

#include "cli/exit_codes.h"
#include "common/log.h"
#include "common/text_conversion.h"
#include "dante/runtime/dante_runtime.h"
#include "discovery/browse/browse_log.h"
#include "discovery/dnssd/dnssd.h"
#include "discovery/units/unit_browser.h"
#include "discovery/units/unit_list.h"
#include "messages/message_queue.h"
#include "messages/window_message_ids.h"

namespace {

void LogToStderr(const char* line) {
    std::fputs(line, stderr);
}

}  // namespace

std::string MakerIdText(std::uint64_t id) {
    std::string text;
    bool printable = true;
    // Reads the bytes from most to least significant and skips zero bytes; for example
    // 0x0000000041424344 gives "ABCD". Any byte outside 0x21 to 0x7E turns the whole id into 16
    // zero-padded hex digits.
    for (int shift = 56; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((id >> shift) & 0xFF);
        if (c == 0) continue;
        printable = printable && c > 0x20 && c < 0x7F;
        text += c;
    }
    if (printable) return text;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(id));
    return hex;
}

int BrowseUnits(const std::string& network, unsigned seconds, bool fullBrowse, bool verbose,
                std::vector<BrowsedUnit>* units, std::ostream& err,
                const std::function<void()>& afterBrowse,
                const std::function<bool()>& beforeBrowse) {
    // Verbose runs route the browse log to stderr until the sink is cleared after stopDante.
    if (verbose) db_browse_set_log_sink(LogToStderr);
    if (startDante() != 1) {
        err << "reflasher-cli: the Dante side could not start: nothing was browsed\n";
        return kExitCancelled;
    }
    // A refusal from beforeBrowse stops the Dante side again, so the start is undone before the
    // cancel.
    if (beforeBrowse && !beforeBrowse()) {
        stopDante();
        return kExitCancelled;
    }
    auto queue = std::make_shared<MessageQueue>();
    UnitList ours;
    std::vector<BrowsedUnit> others;
    UnitBrowseOutcome outcome;
    int status = 0;
    {
        ScopedWindow window(queue);
        std::atomic<int> stop{0};
        // The time limit is converted to milliseconds in 64 bits; a full browse passes 0 instead
        // of kUnitBrowseQuietMs. stop is never raised here.
        status = run_unit_browse(network, report_unit, window.handle(), kUnitBrowseLockWaitMs,
                                 &stop, &outcome, static_cast<std::int64_t>(seconds) * 1000,
                                 fullBrowse ? 0 : kUnitBrowseQuietMs);
        // A zero wait drains only the reports already queued; it runs after run_unit_browse has
        // returned.
        while (auto message = queue->next(std::chrono::milliseconds(0))) {
            if (message->id != UM_UNIT_FOUND) continue;
            // The record is moved out of the payload; reports without a record are skipped.
            std::unique_ptr<UnitRecord> record = message->payload.take<UnitRecord>();
            if (!record) continue;
            if (is_build_model(*record)) {
                ours.accept(std::move(record));
                continue;
            }
            BrowsedUnit other{ToUtf8(record->name), record->manufacturer, record->model, false};
            bool seen = false;
            // Only the first unit with a given name is kept among the other models.
            for (const BrowsedUnit& known : others) seen = seen || known.name == other.name;
            if (!seen) others.push_back(other);
        }
    }
    // Units of the build's model, marked true, always come before every other unit in the list.
    for (const auto& record : ours.units())
        units->push_back({ToUtf8(record->name), record->manufacturer, record->model, true});
    units->insert(units->end(), others.begin(), others.end());
    // The units' own questions come after the browse, which held the Dante side until it ended.
    if (afterBrowse && status == 0 && outcome.lockObtained && !outcome.refused) afterBrowse();
    stopDante();
    if (verbose) db_browse_set_log_sink(nullptr);

    // The checks run in order: lock, refusal, DNS-SD, then any other failure, so each run reports
    // one cause.
    if (!outcome.lockObtained) {
        err << "reflasher-cli: the Dante side stayed busy: nothing was browsed\n";
        return kExitCancelled;
    }
    if (outcome.refused) {
        if (!network.empty())
            err << "reflasher-cli: no network interface is named '" << network
                << "', and no Dante Domain Manager is in use: nothing was browsed\n";
        else
            err << "reflasher-cli: no network chosen (--network NAME) and no Dante Domain "
                   "Manager in use: nothing was browsed\n";
        return kExitCancelled;
    }
    // A DNS-SD service that is not running is fatal only when the browse also failed; otherwise it
    // is only a warning.
    if (outcome.dnssdError == kDNSServiceErr_ServiceNotRunning && status != 0) {
        err << "reflasher-cli: the system's DNS-SD service is not running (start avahi-daemon)\n";
        return kExitCancelled;
    }
    // The browse went on through the Domain Manager alone (a domain that uses local DNS-SD too).
    if (outcome.dnssdError == kDNSServiceErr_ServiceNotRunning)
        err << "reflasher-cli: the system's DNS-SD service is not running (start avahi-daemon): "
               "only the units the Domain Manager knows were browsed\n";
    // Any other nonzero status is named by SdkErrorName and cancels the run.
    if (status != 0) {
        err << "reflasher-cli: browsing failed: " << SdkErrorName(static_cast<SdkError>(status))
            << "\n";
        return kExitCancelled;
    }
    return kExitSuccess;
}
