#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/main_window_view.h"
#include "app/prompts.h"
#include "app/unit_operations.h"
#include "bootloader/session/transport.h"
#include "fronts/report_reading.h"
#include "messages/window_message.h"
#include "messages/window_registry.h"
#include "platform/clock.h"

// What the main window reaches beyond its widgets and workers. Every member may be empty:
// the window then simply does without it (no transport: no operation starts).
struct MainWindowHooks {
    // A new transport to the unit of that Dante device name.
    std::function<std::unique_ptr<Transport>(std::u16string_view)> makeTransport;
    // The notification icon's busy animation.
    std::function<void(bool)> setTrayBusy;
    // "&Discover..." and "..." open these modal dialogs.
    std::function<void()> runDiscover;
    std::function<void()> runLogin;
    // Network and domain choices made in the lists (empty name: no network).
    std::function<void(std::u16string_view)> selectNetwork;
    std::function<void(unsigned)> selectDomain;
    std::function<bool()> isDomainManagerConnected;
    std::function<void()> disconnectDomainManager;
};

// The check boxes' flags; the workers read them.
struct OptionFlags {
    std::atomic<std::uint8_t>* factoryDefaults = nullptr;
    std::atomic<std::uint8_t>* updateFirmware = nullptr;
};

// The decisions of the main window: what each command and each worker report does to the
// controls, the cursor, the tray icon and the workers. The widgets forward their events here.
class MainWindowLogic {
  public:
    MainWindowLogic(MainWindowView& view, Prompts& prompts, UnitOperations& operations,
                    MainWindowHooks hooks, OptionFlags flags, Clock& clock = SystemClock());

    // The window's handle in the window registry, for the requests it hands out.
    void setWindow(WindowHandle window) { window_ = window; }

    // Fills the fields and sets the initial state of the controls.
    void initialise(const char16_t* model, const char16_t* buildVersion);

    // A command from a button, menu item or accelerator (not the device name, lists and
    // check boxes, which have their own events below).
    void onCommand(int id);
    void onDeviceNameChanged();
    void onNetworkChosen(std::u16string_view text);
    void onDomainChosen(unsigned number);
    void onOptionToggled(int id);

    // A window message from a worker, a dialog or the window itself.
    void onMessage(WindowMessage& message);

    // The window's close box, File > Exit and command 2. Returns true when the window is to
    // be destroyed now.
    bool onClose();
    // The window is being destroyed: leave a Domain Manager session.
    void onDestroy();

    // The common ending of every update and exit-bootload run.
    void ShowResult(std::u16string_view text, std::u16string_view caption, PromptIcon icon);
    void QueueQuery(std::uint32_t mode);
    void StartUpdate();
    void StartExit();
    void SetProgressText(std::u16string_view step);

    bool closePending() const { return closePending_; }

  private:
    void setBusy(bool busy);
    bool startWorker(bool update);
    void afterOutcome();
    // Does what the reading of a report asks: a result box, a follow-up query, another
    // Enter Bootload round, the controls back.
    void apply(const ReportEffect& effect);

    MainWindowView& view_;
    Prompts& prompts_;
    UnitOperations& operations_;
    MainWindowHooks hooks_;
    OptionFlags flags_;
    Clock& clock_;
    WindowHandle window_ = 0;
    bool busyCursor_ = false;
    // What the reports of the operation under way mean; the same reading the command-line
    // front end makes.
    ReportReader reading_{Operation::Query};
    // The user asked to close while an update or exit ran: close after its outcome.
    bool closePending_ = false;
};
