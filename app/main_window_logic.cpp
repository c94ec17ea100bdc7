/*
 * Turns the main window's commands and its workers' messages into the state of the controls, the
 * cursor, the progress bar and the tray icon. A command takes the unit's lock, switches controls
 * off, installs a fresh ReportReader for its operation and then queues a query or starts a worker.
 * Each message is read by reading_ and shown; the resulting ReportEffect is then applied: a result
 * box, a restart wait, a follow-up query or another Enter Bootload round. The lock is held from
 * before the first request until the result is known. A close asked for while a worker runs is
 * deferred until its outcome has been shown.
 */
#include "app/main_window_logic.h"

#include <iostream>

#include "app/control_ids.h"
#include "app/fill_field.h"
#include "app/update_confirmation.h"
#include "bootloader/sequence/sequence_state.h"
#include "common/printable_text.h"
#include "common/text_conversion.h"
#include "fronts/progress_figures.h"
#include "fronts/result_texts.h"
#include "fronts/version_guard.h"
#include "history/history_entry.h"
#include "messages/string_table.h"
#include "messages/window_message_ids.h"
#include "package/build_package.h"

namespace {

// An owning copy of a string-table entry, for callers that need a std::u16string or a C string.
std::u16string Text(int id) {
    return std::u16string(UiText(id));
}

}  // namespace

MainWindowLogic::MainWindowLogic(MainWindowView& view, Prompts& prompts, UnitOperations& operations,
                                 MainWindowHooks hooks, OptionFlags flags, Clock& clock)
    : view_(view),
      prompts_(prompts),
      operations_(operations),
      hooks_(std::move(hooks)),
      flags_(flags),
      clock_(clock) {}

void MainWindowLogic::initialise(const char16_t* model, const char16_t* buildVersion) {
    // Writes a field only when FillFieldText yields a text for it; otherwise the control keeps
    // what it had.
    auto fill = [this](int id, const char16_t* value) {
        if (auto text = FillFieldText(view_.controlText(id), value))
            view_.setControlText(id, *text);
    };
    fill(ctl::kProductName, model);
    fill(ctl::kBuildVersion, buildVersion);
    fill(ctl::kProgressText, Text(ids::kIdle).c_str());

    // A box is ticked only when its flag exists and holds nonzero; a missing flag shows unticked.
    view_.setChecked(ctl::kFactoryDefaults, flags_.factoryDefaults && *flags_.factoryDefaults != 0);
    view_.setChecked(ctl::kUpdateFirmware, flags_.updateFirmware && *flags_.updateFirmware != 0);
    EnableOptions(view_, true);
    EnableDevice(view_, true);

    // The domain list starts as "<unmanaged>" alone and stays disabled until UM_DOMAIN_ADD enables
    // it.
    view_.clearDomains();
    view_.selectDomainEntry(view_.addDomain(UiText(ids::kUnmanaged), kUnmanagedDomain));
    view_.enableControl(ctl::kDomain, false);
}

void MainWindowLogic::onCommand(int id) {
    // Reset at every command, so refusedBusy() speaks only of this one; lockUnit sets it again
    // when the unit is held elsewhere.
    refusedBusy_ = false;
    switch (id) {
        case ctl::kCancel:
        case ctl::kExit:
            // onClose may ask the user or defer the close; the window goes only when it returns
            // true.
            if (onClose()) view_.destroySoon();
            break;
        case ctl::kAbout:
            view_.showAbout();
            break;
        case ctl::kMenuUnitPreparations:
            view_.showHelpPages(UnitProperties, u"help-message.Unit Preparation");
            break;
        case ctl::kMenuUpdateInstructions:
            view_.showHelpPages(UpdaterProperties, u"help-message.Updater Instructions");
            break;
        case ctl::kMore:
            view_.showVersionInformation();
            break;
        case ctl::kDiscover:
            // The tray shows busy while the Discover dialog is open and stops once runDiscover
            // returns.
            if (hooks_.setTrayBusy) hooks_.setTrayBusy(true);
            if (hooks_.runDiscover) hooks_.runDiscover();
            if (hooks_.setTrayBusy) hooks_.setTrayBusy(false);
            break;
        case ctl::kLogin:
            if (hooks_.runLogin) hooks_.runLogin();
            break;
        case ctl::kUpdate:
        case ctl::kMenuUpdate:
            StartUpdate();
            break;
        case ctl::kExitBootload:
            StartExit();
            break;
        case ctl::kEnterBootload:
            // Without a device name, or when the lock is refused, nothing is switched off and the
            // window stays as it was.
            if (view_.controlText(ctl::kDeviceName).empty()) return;
            if (!lockUnit("enter-bootload")) return;
            EnableEnterBootload(view_, false);
            EnableExitBootload(view_, false);
            EnableDiscover(view_, false);
            EnableConnection(view_, false);
            EnableGeneral(view_, false);
            EnableUpdate(view_, false);
            setBusy(true);
            // A fresh reader for this operation, so that its reports are not read as those of the
            // previous one.
            reading_ = ReportReader(Operation::EnterBootload);
            showBusyStep(u"Entering Bootload Mode");
            // Without a transport hook, QueueQuery itself releases the lock and gives the controls
            // and cursor back.
            QueueQuery(kQueryAndEnterBootload);
            break;
        default:
            break;
    }
}

void MainWindowLogic::onDeviceNameChanged() {
    // Only the button: the File menu's Update item keeps its state.
    view_.enableControl(ctl::kUpdate, false);
    // With an empty name only the Update button changes; no query is queued.
    if (view_.controlText(ctl::kDeviceName).empty()) return;
    view_.setControlText(ctl::kAppVersion, UiText(ids::kSearching));
    EnableConnection(view_, false);
    EnableDiscover(view_, false);
    EnableEnterBootload(view_, false);
    EnableExitBootload(view_, false);
    EnableUpdate(view_, false);
    // The reader is replaced before the query goes, so its reports are read as a plain query.
    reading_ = ReportReader(Operation::Query);
    QueueQuery(kQueryOnly);
}

void MainWindowLogic::onNetworkChosen(std::u16string_view text) {
    if (!hooks_.selectNetwork) return;
    // The "None" entry is passed on as an empty name, meaning no network.
    hooks_.selectNetwork(text == u"None" ? std::u16string_view() : text);
}

void MainWindowLogic::onDomainChosen(unsigned number) {
    if (hooks_.selectDomain) hooks_.selectDomain(number);
}

void MainWindowLogic::onOptionToggled(int id) {
    // The flag is the one the workers read. Only the two option ids write a flag; any toggle
    // re-evaluates the Update button.
    std::uint8_t value = view_.isChecked(id) ? 1 : 0;
    if (id == ctl::kFactoryDefaults && flags_.factoryDefaults) *flags_.factoryDefaults = value;
    if (id == ctl::kUpdateFirmware && flags_.updateFirmware) *flags_.updateFirmware = value;
    offerUpdate();
}

bool MainWindowLogic::updateHasWork() const {
    // Firmware counts only when its box is ticked and an image is present (HasImage nonzero).
    const bool firmware =
        flags_.updateFirmware && *flags_.updateFirmware != 0 && HasImage.load() != 0;
    const bool defaults = flags_.factoryDefaults && *flags_.factoryDefaults != 0;
    return UpdateHasWork(firmware, defaults);
}

void MainWindowLogic::offerUpdate() {
    // Update needs both: the last query offered it and the boxes ask for work. If the query
    // offered it but both boxes are unticked, it stays off.
    EnableUpdate(view_, updateOffered_ && updateHasWork());
}

void MainWindowLogic::SetProgressText(std::u16string_view step) {
    view_.setControlText(ctl::kProgressText, ProgressText(step));
}

void MainWindowLogic::setBusyBar(bool busy) {
    // Repeated calls with the same state leave the range and position alone.
    if (busy == busyBar_) return;
    busyBar_ = busy;
    // An empty range is the bar's busy look; the update's own range comes back after it.
    const std::int32_t total = reading_.progress().total;
    // When leaving busy, the range returns to the reader's total: 500 gives 0..500. A total of 0
    // gives 0..100. The position comes back to the records done.
    view_.setProgressRange(0, busy ? 0 : (total > 0 ? total : 100));
    if (!busy) view_.setProgressPosition(reading_.progress().done);
}

void MainWindowLogic::showBusyStep(std::u16string_view step) {
    SetProgressText(step);
    // The device name goes through PrintableText, by way of UTF-8, before it is shown beside the
    // step.
    view_.setControlText(ctl::kProgressDetail,
                         ToUtf16(PrintableText(ToUtf8(view_.controlText(ctl::kDeviceName)))));
    setBusyBar(true);
}

void MainWindowLogic::showUpdateProgress(bool newStep) {
    const ProgressState& p = reading_.progress();
    // A new step records its start time and records done, so the rate covers this step alone. If
    // the step began at 200 records and 500 are done 3 s later, the figures get 300 records in 3
    // s.
    if (newStep) {
        stepStartMs_ = clock_.tickMs();
        stepStartDone_ = p.done;
    }
    std::u16string detail = ToUtf16(PrintableText(ToUtf8(view_.controlText(ctl::kDeviceName))));
    // The image's step opens with the erase, which can take most of a minute and moves nothing.
    const bool erasing = IsProgrammingStep(p.step) && p.done == 0;
    if (erasing) {
        detail += u"  erasing the application";
    } else if (IsProgrammingStep(p.step)) {
        const double seconds = (clock_.tickMs() - stepStartMs_) / 1000.0;
        detail += u"  " + ToUtf16(ProgressFiguresText(p, seconds, p.done - stepStartDone_));
    }
    view_.setControlText(ctl::kProgressDetail, detail);
    // Busy bar only during the erase; once records move, the bar shows the position again.
    setBusyBar(erasing);
}

void MainWindowLogic::setBusy(bool busy) {
    busyCursor_ = busy;
    view_.setBusyCursor(busy);
}

void MainWindowLogic::QueueQuery(std::uint32_t mode) {
    // An empty device name queues nothing and changes nothing.
    std::u16string name = view_.controlText(ctl::kDeviceName);
    if (name.empty()) return;
    if (!hooks_.makeTransport) {
        // No way to reach a unit in this program: the query ends at once as one that found
        // nothing, so no control stays off waiting for reports that never come.
        view_.setControlText(ctl::kAppVersion, UiText(ids::kNotFound));
        EnableDiscover(view_, true);
        EnableConnection(view_, true);
        // Only an Enter Bootload round took the lock and switched General off, so only it has
        // those undone here.
        if (mode == kQueryAndEnterBootload) {
            unitLock_.release();
            setBusy(false);
            EnableGeneral(view_, true);
        }
        return;
    }
    auto request = std::make_unique<UnitRequest>();
    // The window's registry handle travels with the request, so the worker's reports come back to
    // this window.
    request->window = window_;
    request->mode = mode;
    request->transport = hooks_.makeTransport(name);
    operations_.postRequest(std::move(request));
}

bool MainWindowLogic::lockUnit(const char* operation) {
    const std::string device = ToUtf8(view_.controlText(ctl::kDeviceName));
    // An empty lockFolder_ means the default folder, UnitLockFolder().
    UnitLock lock = UnitLock::Take(device, operation, lockFolder_);
    if (lock.busy()) {
        // Said at once, before anything is switched off: the window stays as it was.
        refusedBusy_ = true;
        prompts_.ask(Prompt{ToUtf16(UnitBusyMessage(device, lock)), Text(ids::kWarning),
                            PromptIcon::Warning, PromptButtons::Ok});
        return false;
    }
    // The lock is not held yet not busy: the operation goes ahead, with a warning on stderr.
    if (!lock.held())
        // As the command line does: a lock that cannot be used at all does not stop the user.
        std::cerr << "reflasher: warning: " << PrintableText(device)
                  << " is not guarded against a second operation from this computer: "
                  << lock.error() << std::endl;
    unitLock_ = std::move(lock);
    return true;
}

bool MainWindowLogic::startWorker(bool update) {
    std::u16string name = view_.controlText(ctl::kDeviceName);
    // Without a device name there is no unit to talk to: nothing is switched off and nothing
    // starts, so the window stays exactly as it was.
    if (name.empty() || !hooks_.makeTransport) {
        // An update took the lock in StartUpdate, so a start refused here still has to free it.
        unitLock_.release();
        return false;
    }
    // An update took its unit's lock before its confirmation.
    if (!update && !lockUnit("exit-bootload")) return false;
    // Update stays off until a later query's UM_ENABLE_UPDATE offers it again.
    updateOffered_ = false;
    EnableEnterBootload(view_, false);
    EnableExitBootload(view_, false);
    EnableDiscover(view_, false);
    EnableConnection(view_, false);
    EnableUpdate(view_, false);
    EnableGeneral(view_, false);
    setBusy(true);
    const bool updateFirmware = flags_.updateFirmware && *flags_.updateFirmware != 0;
    const bool factoryDefaults = flags_.factoryDefaults && *flags_.factoryDefaults != 0;
    // True only for an update with the firmware box ticked and an image present. finishRestartWait
    // then checks the result against the release.
    programmedFirmware_ = update && updateFirmware && HasImage.load() != 0;
    reading_ =
        update ? ReportReader(Operation::Update,
                              UpdateChoice{updateFirmware && HasImage.load() != 0, factoryDefaults})
               : ReportReader(Operation::ExitBootload);
    auto transport = hooks_.makeTransport(name);
    bool started = update ? operations_.startUpdate(window_, std::move(transport))
                          : operations_.startExit(window_, std::move(transport));
    if (!started) {
        // The user gets the window back, including the cursor.
        unitLock_.release();
        setBusy(false);
        EnableGeneral(view_, true);
        return false;
    }
    // The tray goes busy only once a worker has really started; ShowResult turns it off again.
    if (hooks_.setTrayBusy) hooks_.setTrayBusy(true);
    return true;
}

void MainWindowLogic::StartUpdate() {
    std::u16string name = view_.controlText(ctl::kDeviceName);
    // File > Update stays enabled on its own; it starts nothing the button would not.
    if (name.empty() || !updateHasWork()) return;
    // The facts are gathered before the lock is taken. A unit held elsewhere is refused before any
    // confirmation. Declining the confirmation frees the lock.
    UpdateRequestFacts facts;
    facts.device = std::move(name);
    // Answered only when a query was made and it found the unit.
    facts.answered = reading_.queried() && reading_.status().found;
    facts.applicationVersion = reading_.status().applicationVersion;
    facts.releaseVersion = ReleaseVersionText(UnitProperties);
    facts.programsFirmware =
        flags_.updateFirmware && *flags_.updateFirmware != 0 && HasImage.load() != 0;
    facts.factoryDefaults = flags_.factoryDefaults && *flags_.factoryDefaults != 0;
    // A unit another program works on is refused before the user is asked anything.
    if (!lockUnit("update")) return;
    if (prompts_.ask(UpdateConfirmation(facts)) != PromptAnswer::Ok) {
        unitLock_.release();
        return;
    }
    startWorker(true);
}

void MainWindowLogic::StartExit() {
    // The busy step is shown only when a worker started; a refused start leaves the window
    // unchanged.
    if (startWorker(false)) showBusyStep(u"Leaving Bootload Mode");
}

void MainWindowLogic::ShowResult(std::u16string_view text, std::u16string_view caption,
                                 PromptIcon icon) {
    if (hooks_.setTrayBusy) hooks_.setTrayBusy(false);
    // The worker is waited for before the lock is freed, so the unit stays guarded until the
    // worker has ended.
    if (operations_.workerStarted()) operations_.waitForWorker();
    // The operation is over, the restart wait included: the unit is free while the box is read.
    unitLock_.release();
    clock_.sleepMs(200);
    prompts_.ask(Prompt{std::u16string(text), std::u16string(caption), icon, PromptButtons::Ok});
    SetProgressText(UiText(ids::kIdle));
    view_.setControlText(ctl::kProgressDetail, u"");
    // An empty range shows a busy bar: never beside "Idle".
    busyBar_ = false;
    view_.setProgressRange(0, 100);
    view_.setProgressPosition(0);
    setBusy(false);
    EnableGeneral(view_, true);
}

void MainWindowLogic::afterOutcome() {
    // Reached only after ShowResult, so the worker has been waited for.
    if (closePending_) {
        // The worker is done: the close the user asked for can happen now. Reports already
        // queued (a second outcome) are still shown before the window goes.
        view_.destroySoon();
        return;
    }
    // A fresh query refreshes the version and re-enables the buttons the unit now allows.
    QueueQuery(kQueryOnly);
}

void MainWindowLogic::beginRestartWait(ResultNotice notice) {
    // The worker is waited for first. Then the held-back notice and the start time are kept, and
    // the first query is sent at once.
    if (operations_.workerStarted()) operations_.waitForWorker();
    restart_ = RestartWait{std::move(notice), clock_.tickMs()};
    // With the default limit of 30000 ms the step reads "(up to " plus SecondsText(30000) plus
    // ")".
    showBusyStep(u"Waiting for the unit to restart (up to " + SecondsText(restartLimitMs_) + u")");
    QueueQuery(kQueryOnly);
}

void MainWindowLogic::restartQueryDone() {
    if (reading_.queried() && reading_.status().found) {
        finishRestartWait(true);
        return;
    }
    // The wait ends rather than schedule a retry past the limit. With limit 30000 and interval
    // 1000, a query ending at 29000 ms finishes the wait, since 30000 >= 30000. At 28500 ms it is
    // asked again 1 s later, since 29500 < 30000.
    const std::uint32_t elapsed = clock_.tickMs() - restart_->startMs;
    if (elapsed + restartIntervalMs_ >= restartLimitMs_) {
        finishRestartWait(false);
        return;
    }
    // restart_ is checked again when the timer fires, since the wait may have finished in the
    // meantime.
    view_.runLater(restartIntervalMs_, [this] {
        if (restart_) QueueQuery(kQueryOnly);
    });
}

void MainWindowLogic::finishRestartWait(bool answered) {
    // The notice is moved out and the wait cleared before the result box. waitingForRestart() is
    // then false, and later UM_QUERY_DONE messages take the ordinary path.
    ResultNotice notice = std::move(restart_->notice);
    restart_.reset();
    // A firmware update has its result checked against the release. Any other result only gains a
    // line when the unit did not answer in time.
    if (reading_.operation() == Operation::Update && programmedFirmware_)
        notice =
            CheckedAgainstRelease(std::move(notice), answered, reading_.status(), restartLimitMs_);
    else if (!answered)
        notice.text += u"\nThe unit did not answer within " + SecondsText(restartLimitMs_) +
                       u" after its restart.";
    ShowResult(notice.text, Text(notice.error ? ids::kError : ids::kSuccess),
               notice.error ? PromptIcon::Error : PromptIcon::Information);
    // A close asked for during the wait happens once the result has been shown.
    if (closePending_) view_.destroySoon();
}

void MainWindowLogic::apply(const ReportEffect& effect) {
    if (effect.notice && reading_.operation() == Operation::Update) {
        // Factory Defaults is for one run: the next unit is not reset unless asked again.
        view_.setChecked(ctl::kFactoryDefaults, false);
        if (flags_.factoryDefaults) *flags_.factoryDefaults = 0;
    }
    if (effect.notice) {
        const ResultNotice& notice = *effect.notice;
        const std::u16string caption = Text(notice.error ? ids::kError : ids::kSuccess);
        const PromptIcon icon = notice.error ? PromptIcon::Error : PromptIcon::Information;
        // Entering bootload mode never takes the restart wait or afterOutcome path.
        if (reading_.operation() == Operation::EnterBootload) {
            // Entering bootload mode runs no worker of its own to wait for: the box, then the
            // controls and the cursor come back, whatever the unit did.
            unitLock_.release();
            prompts_.ask(Prompt{notice.text, caption, icon, PromptButtons::Ok});
            SetProgressText(UiText(ids::kIdle));
            view_.setControlText(ctl::kProgressDetail, u"");
            setBusyBar(false);
            view_.setProgressRange(0, 100);
            view_.setProgressPosition(0);
            setBusy(false);
            EnableGeneral(view_, true);
        } else if (notice.outcome == Outcome::Succeeded && !closePending_ && !restart_) {
            // The unit restarts into its application: the result waits until it answers.
            beginRestartWait(notice);
        } else {
            ShowResult(notice.text, caption, icon);
            // afterOutcome handles a pending close itself; without a query, the close is done
            // here.
            if (effect.queryAfter)
                afterOutcome();
            else if (closePending_)
                // No query follows; a pending close still happens once nothing else is to come.
                view_.destroySoon();
        }
    }
    // Another Enter Bootload round, through QueueQuery, which ends it at once when no transport
    // exists.
    if (effect.requery) QueueQuery(kQueryAndEnterBootload);
}

void MainWindowLogic::onMessage(WindowMessage& message) {
    const bool on = message.wParam != 0;
    // The report is read before the switch, so the status and ended() below reflect this message.
    // The effect is applied after it, so this message's own control changes come first.
    const ReportEffect effect = reading_.take(message);
    switch (message.id) {
        case UM_PROGRESS_TEXT:
            // A message without a text payload leaves the step text as it was.
            if (auto* text = message.payload.get<std::u16string>())
                view_.setControlText(ctl::kProgressText, *text);
            // The figures follow the step only while an update is still running.
            if (reading_.operation() == Operation::Update && !reading_.ended())
                showUpdateProgress(true);
            break;
        case UM_APPLICATION_VERSION:
            // lParam carries the application version as read.
            view_.setControlText(ctl::kAppVersion, ApplicationVersionText(
                                                       static_cast<std::uint32_t>(message.lParam)));
            break;
        case UM_QUERY_DONE:
            if (reading_.status().otherModel)
                // What the command line's query says, beside the version it read.
                view_.setControlText(ctl::kAppVersion,
                                     ApplicationVersionText(reading_.status().applicationVersion) +
                                         u"\n" + OtherModelText(reading_.status().model));
            // During the restart wait the query's end drives the wait; Discover and Connection
            // stay off.
            if (restart_) {
                restartQueryDone();
                break;
            }
            EnableDiscover(view_, true);
            EnableConnection(view_, true);
            break;
        case UM_ENABLE_ENTER_BOOTLOAD:
            EnableEnterBootload(view_, on);
            break;
        case UM_ENABLE_EXIT_BOOTLOAD:
            EnableExitBootload(view_, on);
            break;
        case UM_ENABLE_UPDATE:
            // Stored, then combined with the boxes in offerUpdate.
            updateOffered_ = on;
            offerUpdate();
            break;
        case UM_PROGRESS_RANGE:
            // wParam is the range's low end and lParam its high end; the position restarts at the
            // low end.
            view_.setProgressRange(static_cast<std::int32_t>(message.wParam),
                                   static_cast<std::int32_t>(message.lParam));
            view_.setProgressPosition(static_cast<std::int32_t>(message.wParam));
            break;
        case UM_PROGRESS_POSITION:
            // Set only when the position differs.
            if (view_.progressPosition() != static_cast<std::int32_t>(message.wParam))
                view_.setProgressPosition(static_cast<std::int32_t>(message.wParam));
            if (reading_.operation() == Operation::Update && !reading_.ended())
                showUpdateProgress(false);
            break;
        case UM_DOMAINS_CLEAR:
            view_.enableControl(ctl::kDomain, false);
            view_.clearDomains();
            break;
        case UM_DOMAIN_ADD:
        case UM_DOMAIN_ADD_CURRENT: {
            auto name = message.payload.take<std::u16string>();
            // A message without a name adds an entry with an empty name; wParam is the domain's
            // number.
            int index = view_.addDomain(name ? *name : std::u16string(),
                                        static_cast<unsigned>(message.wParam));
            view_.enableControl(ctl::kDomain, true);
            if (message.id == UM_DOMAIN_ADD_CURRENT) view_.selectDomainEntry(index);
            break;
        }
        // The same single "<unmanaged>" entry as initialise, disabled.
        case UM_DOMAINS_RESET:
            view_.clearDomains();
            view_.selectDomainEntry(view_.addDomain(UiText(ids::kUnmanaged), kUnmanagedDomain));
            view_.enableControl(ctl::kDomain, false);
            break;
        default:
            break;
    }
    apply(effect);
}

bool MainWindowLogic::onClose() {
    // A second close while one is pending asks nothing and closes nothing.
    if (closePending_) return false;
    Prompt question{Text(ids::kCloseQuestion), Text(ids::kClose), PromptIcon::Question,
                    PromptButtons::YesNo};
    if (prompts_.ask(question) != PromptAnswer::Yes) return false;
    // While a worker has started, the close is recorded, a notice is shown and the window stays;
    // the outcome path destroys it later.
    if (operations_.workerStarted()) {
        // Cutting the unit off mid-image would leave it without a working application: let
        // the worker finish, say so, and close once its outcome has been shown.
        closePending_ = true;
        view_.showClosingNotice();
        return false;
    }
    return true;
}

void MainWindowLogic::onDestroy() {
    // Disconnects only when both hooks exist and a Domain Manager session is connected.
    if (hooks_.isDomainManagerConnected && hooks_.isDomainManagerConnected() &&
        hooks_.disconnectDomainManager)
        hooks_.disconnectDomainManager();
}
