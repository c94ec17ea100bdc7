/*
 * Drives the Discover dialog. open starts one unit browse on the chosen network. onMessage takes
 * the browser's unit and end reports and the version query's answers, and each change rewrites the
 * search line through DiscoverStatusText. The first valid selection marks the browse as stopped
 * early, stops and waits for the browser, then posts a query-only UnitRequest whose reports go to
 * a fresh query window. onAccept shows the bootload reminder and hands the chosen name on. close,
 * also run by the destructor, stops the browser, and the browsing_ flag makes repeat calls do
 * nothing.
 */
#include "app/discover_logic.h"

#include <cstring>

#include "common/network_text.h"
#include "dante/runtime/sdk_error.h"
#include "discovery/dnssd/dnssd.h"
#include "fronts/result_texts.h"
#include "messages/string_table.h"
#include "messages/window_message_ids.h"

namespace {

std::u16string Text(int id) {
    return std::u16string(UiText(id));
}

// Builds the digits from the lowest up, inserting each at the front; the do-while gives "0" for
// zero, and 305 goes "5", "05", "305".
std::u16string Number(unsigned value) {
    std::u16string text;
    do {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return text;
}

// Both version fields and their labels, which onSelectionChanged switches together.
constexpr int kVersionControls[] = {dctl::kBootloaderVersion, dctl::kBootloaderLabel,
                                    dctl::kApplicationVersion, dctl::kApplicationLabel};

// Only a count of exactly 1 takes the singular, so zero reads "0 units".
std::u16string Units(std::size_t count) {
    return Number(static_cast<unsigned>(count)) + (count == 1 ? u" unit" : u" units");
}

// Why a browse that found nothing could not have found anything; empty when it ran as it
// should and nobody answered.
std::u16string NothingFoundReason(const UnitBrowseEnd& end, std::u16string_view network) {
    const std::u16string named = u"\u201C" + ShownNetworkText(network) + u"\u201D";
    const UnitBrowseOutcome& outcome = end.outcome;
    // The checks run in order and the first match wins: Dante side busy, browse refused, DNS-SD
    // daemon down, an SDK error status, then a named network that was not found.
    if (!outcome.lockObtained)
        return u"another operation kept the Dante side busy; try again when it has ended.";
    if (outcome.refused) {
        if (!network.empty())
            return u"this computer has no network interface named " + named +
                   u", and no Dante Domain Manager is in use.";
        return u"no network is chosen and no Dante Domain Manager is in use; choose the "
               u"network in the main window or log in to a Domain Manager.";
    }
    if (outcome.dnssdError == kDNSServiceErr_ServiceNotRunning)
        return u"the system's DNS-SD service is not running (start avahi-daemon).";
    // A nonzero status is read as an SdkError code, and its name goes into the text.
    if (end.status != 0) {
        const char* name = SdkErrorName(static_cast<SdkError>(end.status));
        return u"the search failed (" + std::u16string(name, name + std::strlen(name)) + u").";
    }
    // Reached only when the browse itself succeeded, so a missing interface still leaves the
    // domain search standing.
    if (!network.empty() && !outcome.networkFound)
        return u"this computer has no network interface named " + named +
               u"; only the Domain Manager's domain was searched.";
    return std::u16string();
}

}  // namespace

// Chooses in order: a running search shows its count so far; found units give the count, prefixed
// when a selection stopped the browse; with none, an early stop or a missing end report gives the
// plain stopped line; otherwise the reason, or which network came back empty. For example,
// searching false, found 2 and stoppedEarly true gives "Search stopped: 2 units found.".
std::u16string DiscoverStatusText(bool searching, std::size_t found,
                                  const std::optional<UnitBrowseEnd>& end,
                                  std::u16string_view network, bool stoppedEarly) {
    if (searching)
        return found == 0 ? u"Searching for units..." : u"Searching... " + Units(found) + u" found";
    if (found > 0) return (stoppedEarly ? u"Search stopped: " : u"") + Units(found) + u" found.";
    if (stoppedEarly || !end) return u"Search stopped: no units found.";
    const std::u16string reason = NothingFoundReason(*end, network);
    if (!reason.empty()) return u"No units found: " + reason;
    if (network.empty()) return u"No units found in the Domain Manager's domain.";
    return u"No units found on " + ShownNetworkText(network) + u".";
}

// The second-lowest byte is the major number and the lowest byte the minor, with higher bits
// ignored: 0x10A05 gives "10.5".
std::u16string BootloaderVersionField(std::uintptr_t version) {
    return Number((version >> 8) & 0xFF) + u"." + Number(version & 0xFF);
}

DiscoverLogic::DiscoverLogic(DiscoverView& view, Prompts& prompts, DiscoverServices services)
    : view_(view), prompts_(prompts), services_(std::move(services)) {}

DiscoverLogic::~DiscoverLogic() {
    close();
}

void DiscoverLogic::open(std::u16string_view networkText) {
    // The list's "None" entry browses with an empty network, the same as nothing chosen.
    network_ = networkText == u"None" ? std::u16string() : std::u16string(networkText);
    // Without a startBrowser service, browsing_ stays false and the failure path below runs.
    if (services_.startBrowser) browsing_ = services_.startBrowser(window_, network_);
    searching_ = browsing_;
    if (!browsing_) {
        // A browser that could not start reports nothing: the line says so at once.
        end_ = UnitBrowseEnd{};
        // lockObtained is set so that the line does not blame a busy Dante side; the NOMEMORY
        // status names the failure instead.
        end_->outcome.lockObtained = true;
        end_->status = static_cast<int>(SdkError::NOMEMORY);
    }
    showSearchStatus();
}

void DiscoverLogic::stopBrowser() {
    // The browser thread ends within one pass of its loop; waiting for it here is what lets
    // the version query take the Dante lock, and what makes it safe to free the records.
    if (browsing_ && services_.stopBrowser) services_.stopBrowser();
    browsing_ = false;
}

void DiscoverLogic::showSearchStatus() {
    view_.setControlText(dctl::kSearchStatus, DiscoverStatusText(searching_, units_.size(), end_,
                                                                 network_, stoppedEarly_));
}

void DiscoverLogic::close() {
    stopBrowser();
}

void DiscoverLogic::onMessage(WindowMessage& message) {
    switch (message.id) {
        case UM_UNIT_FOUND: {
            // take moves the record out of the payload; a message without a record is ignored.
            std::unique_ptr<UnitRecord> record = message.payload.take<UnitRecord>();
            if (!record) return;
            // Counts every report, including those that accept turns away, so reports() can exceed
            // units().size().
            ++reports_;
            // The raw pointer is taken before the move, so the view can be given the record that
            // the list now owns.
            const UnitRecord* kept = record.get();
            if (units_.accept(std::move(record))) {
                // The accepted unit is the last one in the list, so its index is the size minus
                // one.
                view_.appendUnit(static_cast<int>(units_.size()) - 1, *kept);
                showSearchStatus();
            }
            break;
        }
        case UM_BROWSE_ENDED:
            // An end message without a payload keeps the earlier end_ but still ends the search.
            if (auto end = message.payload.take<UnitBrowseEnd>()) end_ = *end;
            searching_ = false;
            showSearchStatus();
            break;
        case UM_BOOTLOADER_VERSION:
            view_.setControlText(dctl::kBootloaderVersion, BootloaderVersionField(message.wParam));
            break;
        case UM_NO_BOOTLOADER:
            view_.setControlText(dctl::kBootloaderVersion, Text(ids::kNotFound));
            break;
        case UM_APPLICATION_VERSION:
            view_.setControlText(
                dctl::kApplicationVersion,
                ApplicationVersionText(static_cast<std::uint32_t>(message.lParam)));
            break;
        default:
            // UM_QUERY_DONE changes nothing on screen; the query's button and progress reports
            // belong to the main window.
            break;
    }
}

void DiscoverLogic::onSelectionChanged() {
    const int index = view_.selectedUnit();
    // No selection, or an index past the list, clears and disables the version fields and starts
    // no query.
    if (index < 0 || static_cast<std::size_t>(index) >= units_.size()) {
        for (int id : kVersionControls) view_.enableControl(id, false);
        view_.setControlText(dctl::kBootloaderVersion, u"");
        view_.setControlText(dctl::kApplicationVersion, u"");
        return;
    }
    // stoppedEarly_ is never reset, so every later search line says the search was stopped.
    if (searching_) {
        searching_ = false;
        stoppedEarly_ = true;
        showSearchStatus();
    }
    // Later selections find browsing_ false, so only the first one waits for the browser.
    stopBrowser();
    view_.enableControl(dctl::kOk, true);
    for (int id : kVersionControls) view_.enableControl(id, true);
    view_.setControlText(dctl::kBootloaderVersion, Text(ids::kSearching));
    view_.setControlText(dctl::kApplicationVersion, Text(ids::kSearching));
    if (!services_.postRequest) return;
    auto request = std::make_unique<UnitRequest>();
    request->window = view_.newQueryWindow();
    request->mode = kQueryOnly;
    // Without makeTransport, the request is posted with no transport.
    if (services_.makeTransport)
        request->transport = services_.makeTransport(units_.units()[index]->name);
    services_.postRequest(std::move(request));
}

void DiscoverLogic::onAccept() {
    const int index = view_.selectedUnit();
    // OK with no valid selection ends the dialog as if it had been cancelled.
    if (index < 0 || static_cast<std::size_t>(index) >= units_.size()) {
        view_.endDialog(kDiscoverNothing);
        return;
    }
    // Every unit the browse finds is taken as one still running its application.
    prompts_.ask(Prompt{Text(ids::kRememberBootload), Text(ids::kBootloadMode),
                        PromptIcon::Information, PromptButtons::Ok});
    if (services_.chooseDevice) services_.chooseDevice(units_.units()[index]->name);
    view_.endDialog(kDiscoverChosen);
}

void DiscoverLogic::onCancel() {
    view_.endDialog(kDiscoverNothing);
}
