#include "app/discover_logic.h"

#include "fronts/result_texts.h"
#include "messages/string_table.h"
#include "messages/window_message_ids.h"

namespace {

std::u16string Text(int id) {
    return std::u16string(UiText(id));
}

std::u16string Number(unsigned value) {
    std::u16string text;
    do {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return text;
}

constexpr int kVersionControls[] = {dctl::kBootloaderVersion, dctl::kBootloaderLabel,
                                    dctl::kApplicationVersion, dctl::kApplicationLabel};

}  // namespace

std::u16string BootloaderVersionField(std::uintptr_t version) {
    return Number((version >> 8) & 0xFF) + u"." + Number(version & 0xFF);
}

DiscoverLogic::DiscoverLogic(DiscoverView& view, Prompts& prompts, DiscoverServices services)
    : view_(view), prompts_(prompts), services_(std::move(services)) {}

DiscoverLogic::~DiscoverLogic() {
    close();
}

void DiscoverLogic::open(std::u16string_view networkText) {
    const std::u16string network =
        networkText == u"None" ? std::u16string() : std::u16string(networkText);
    if (services_.startBrowser) browsing_ = services_.startBrowser(window_, network);
}

void DiscoverLogic::stopBrowser() {
    // The browser thread ends within one pass of its loop; waiting for it here is what lets
    // the version query take the Dante lock, and what makes it safe to free the records.
    if (browsing_ && services_.stopBrowser) services_.stopBrowser();
    browsing_ = false;
}

void DiscoverLogic::close() {
    stopBrowser();
}

void DiscoverLogic::onMessage(WindowMessage& message) {
    switch (message.id) {
        case UM_UNIT_FOUND: {
            std::unique_ptr<UnitRecord> record = message.payload.take<UnitRecord>();
            if (!record) return;
            ++reports_;
            const UnitRecord* kept = record.get();
            if (units_.accept(std::move(record)))
                view_.appendUnit(static_cast<int>(units_.size()) - 1, *kept);
            break;
        }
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
    if (index < 0 || static_cast<std::size_t>(index) >= units_.size()) {
        for (int id : kVersionControls) view_.enableControl(id, false);
        view_.setControlText(dctl::kBootloaderVersion, u"");
        view_.setControlText(dctl::kApplicationVersion, u"");
        return;
    }
    stopBrowser();
    view_.enableControl(dctl::kOk, true);
    for (int id : kVersionControls) view_.enableControl(id, true);
    view_.setControlText(dctl::kBootloaderVersion, Text(ids::kSearching));
    view_.setControlText(dctl::kApplicationVersion, Text(ids::kSearching));
    if (!services_.postRequest) return;
    auto request = std::make_unique<UnitRequest>();
    request->window = view_.newQueryWindow();
    request->mode = kQueryOnly;
    if (services_.makeTransport)
        request->transport = services_.makeTransport(units_.units()[index]->name);
    services_.postRequest(std::move(request));
}

void DiscoverLogic::onAccept() {
    const int index = view_.selectedUnit();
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
