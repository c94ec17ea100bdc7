#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/main_window_view.h"
#include "app/prompts.h"
#include "app/unit_operations.h"
#include "bootloader/session/transport.h"
#include "fronts/report_reading.h"
#include "fronts/unit_lock.h"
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

    // How long a unit may take to answer again after the restart that ends a successful update
    // or exit, and how often it is asked meanwhile.
    static constexpr std::uint32_t kRestartWaitMs = 30000;
    static constexpr std::uint32_t kRestartQueryIntervalMs = 1000;
    void setRestartWait(std::uint32_t limitMs, std::uint32_t intervalMs) {
        restartLimitMs_ = limitMs;
        restartIntervalMs_ = intervalMs;
    }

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
    // The last command was refused because another program holds its unit: nothing was sent.
    bool refusedBusy() const { return refusedBusy_; }
    // Where the units' lock files are (empty: UnitLockFolder()).
    void setUnitLockFolder(std::string folder) { lockFolder_ = std::move(folder); }
    // Waiting for a restarted unit to answer before its result is shown.
    bool waitingForRestart() const { return restart_.has_value(); }

  private:
    void setBusy(bool busy);
    // Whether the boxes ask the update for anything; Update is offered only then.
    bool updateHasWork() const;
    // Update on when the last query allows it and the boxes ask for something.
    void offerUpdate();
    // A successful update or exit: the unit restarts, and its result waits for its answer.
    void beginRestartWait(ResultNotice notice);
    // The query during the wait ended: shows the result once the unit answered or the time
    // is up, else asks again later.
    void restartQueryDone();
    void finishRestartWait(bool answered);
    // A named step without figures (entering or leaving bootload mode, the restart wait):
    // the step, the unit and a busy bar.
    void showBusyStep(std::u16string_view step);
    // The unit and the figures beside the step of an update, after each of its progress reports.
    void showUpdateProgress(bool newStep);
    void setBusyBar(bool busy);
    // Takes the unit's lock for `operation` before anything is sent to it. False when another
    // program holds the unit: the user has been told, and nothing may start.
    bool lockUnit(const char* operation);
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
    // The last query found the unit ready for an update (UM_ENABLE_UPDATE).
    bool updateOffered_ = false;
    // The update under way programs the image (so its result is checked against the release).
    bool programmedFirmware_ = false;
    struct RestartWait {
        ResultNotice notice;  // the result held back until the unit answers
        std::uint32_t startMs = 0;
    };
    std::optional<RestartWait> restart_;
    // The update's step: when it began and the records sent by then, for the rate.
    std::uint32_t stepStartMs_ = 0;
    std::int32_t stepStartDone_ = 0;
    bool busyBar_ = false;
    // The unit of the update, exit or entry under way, from before its first message until its
    // result is known (the restart wait included), so that no second program works on it.
    UnitLock unitLock_;
    std::string lockFolder_;
    bool refusedBusy_ = false;
    std::uint32_t restartLimitMs_ = kRestartWaitMs;
    std::uint32_t restartIntervalMs_ = kRestartQueryIntervalMs;
};
