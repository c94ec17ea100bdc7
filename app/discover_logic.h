#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/prompts.h"
#include "bootloader/session/transport.h"
#include "discovery/units/unit_browser.h"
#include "discovery/units/unit_list.h"
#include "messages/unit_request.h"
#include "messages/window_message.h"

// Control ids of the Discover dialog; the Qt widgets carry them as object names.
namespace dctl {
inline constexpr int kDialog = 145;
inline constexpr int kUnitList = 1012;
inline constexpr int kBootloaderLabel = 1047;
inline constexpr int kBootloaderVersion = 1045;
inline constexpr int kApplicationLabel = 1049;
inline constexpr int kApplicationVersion = 1051;
// The line under the list that says what the search is doing and, when nothing was found,
// why nothing could be.
inline constexpr int kSearchStatus = 1091;
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
}  // namespace dctl

// The dialog's results.
inline constexpr int kDiscoverChosen = 1;
inline constexpr int kDiscoverNothing = 2;

// The Discover dialog's widgets as its decisions see them.
class DiscoverView {
  public:
    virtual ~DiscoverView() = default;
    virtual void enableControl(int id, bool enable) = 0;
    virtual void setControlText(int id, std::u16string_view text) = 0;
    // Appends one entry to the unit list for the unit at `index` of the logic's list.
    virtual void appendUnit(int index, const UnitRecord& record) = 0;
    // The selected entry's index, -1 when none.
    virtual int selectedUnit() = 0;
    // Ends the modal dialog with `result`.
    virtual void endDialog(int result) = 0;
    // A window for the reports of the next version query; the reports of earlier queries are
    // dropped from then on, so a slow answer for a unit no longer chosen never lands in the
    // fields of the one chosen now.
    virtual WindowHandle newQueryWindow() = 0;
};

// What the dialog reaches beyond its widgets. Empty members are done without.
struct DiscoverServices {
    // The unit browser (start_ip_discover / stop_ip_discover in the program).
    std::function<bool(WindowHandle, const std::u16string&)> startBrowser;
    std::function<void()> stopBrowser;
    // A new transport to the unit of that Dante device name, and the version-query queue.
    std::function<std::unique_ptr<Transport>(std::u16string_view)> makeTransport;
    std::function<void(std::unique_ptr<UnitRequest>)> postRequest;
    // Writes the chosen name into the main window's Device Name field.
    std::function<void(std::u16string_view)> chooseDevice;
};

// The decisions of the Discover dialog: it owns the unit list while it is open, starts one
// browse when it opens, stops it for good at the first selection (the browse holds the Dante
// lock that the version query needs), and on OK hands the chosen name to the main window.
class DiscoverLogic {
  public:
    DiscoverLogic(DiscoverView& view, Prompts& prompts, DiscoverServices services);
    // Stops the browser before the records go.
    ~DiscoverLogic();
    DiscoverLogic(const DiscoverLogic&) = delete;
    DiscoverLogic& operator=(const DiscoverLogic&) = delete;

    void setWindow(WindowHandle window) { window_ = window; }

    // The dialog opens: the browse runs on the main window's chosen network (its list's text;
    // "None" or nothing chosen browses without one).
    void open(std::u16string_view networkText);
    // A unit browser or version query report.
    void onMessage(WindowMessage& message);
    void onSelectionChanged();
    // OK, or a double click in the list.
    void onAccept();
    void onCancel();
    // The dialog is going: the browser is stopped and waited for. Called again, it does
    // nothing.
    void close();

    const UnitList& units() const { return units_; }
    // How many units the browser reported, listed or not.
    std::size_t reports() const { return reports_; }
    // Whether the browse is still searching (it ends after its five seconds, at the first
    // selection, or when it could not start).
    bool searching() const { return searching_; }

  private:
    void stopBrowser();
    void showSearchStatus();

    DiscoverView& view_;
    Prompts& prompts_;
    DiscoverServices services_;
    WindowHandle window_ = 0;
    bool browsing_ = false;  // a browser thread was started and not yet stopped
    bool searching_ = false;
    bool stoppedEarly_ = false;
    std::u16string network_;
    std::optional<UnitBrowseEnd> end_;
    std::size_t reports_ = 0;
    UnitList units_;
};

// The search line's text: while `searching`, how many units were `found` so far; after the
// browse (`end`), how many, and when none why none could be. `network` is the network the
// browse was asked for ("" for none); `stoppedEarly` when a selection ended it.
std::u16string DiscoverStatusText(bool searching, std::size_t found,
                                  const std::optional<UnitBrowseEnd>& end,
                                  std::u16string_view network, bool stoppedEarly);

// "1.2" for the bootloader version word 0x0102.
std::u16string BootloaderVersionField(std::uintptr_t version);
