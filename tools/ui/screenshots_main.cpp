// reflasher-screenshots DIR: renders the main window (idle and mid-update) and each dialog to
// PNG files in DIR, offscreen, so that the look can be reviewed without a desktop.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <fstream>

#include "app/control_ids.h"
#include "app/inert_window_parts.h"
#include "app/update_confirmation.h"
#include "bootloader/sequence/sequence_state.h"
#include "common/text_conversion.h"
#include "dante/conmon/service_probe.h"
#include "discovery/units/unit_browser.h"
#include "discovery/units/unit_record.h"
#include "fronts/result_texts.h"
#include "fronts/unit_lock.h"
#include "fronts/version_guard.h"
#include "history/history_file.h"
#include "messages/window_message_ids.h"
#include "package/build_package.h"
#include "tools/ui/screenshot_program.h"
#include "ui/about_dialog.h"
#include "ui/discover_dialog.h"
#include "ui/help_pages_dialog.h"
#include "ui/history_dialog.h"
#include "ui/main_window.h"
#include "ui/notes_dialog.h"
#include "ui/qt_prompts.h"
#include "ui/splash.h"
#include "ui/version_info_dialog.h"

namespace {

// The history window over a history of a few made-up operations, one of them from a unit
// whose name carries control characters, and a line cut off at the end.
bool SaveHistory(QWidget& window, const QDir& dir) {
    const std::string path = dir.filePath("history-sample.jsonl").toStdString();
    const struct {
        const char* device;
        const char* outcome;
        int exitCode;
        const char* after;
    } runs[] = {{"TKM1-stage-left", "success", 0, "1.2"},
                {"TKM1-stage-right", "update-failed", 5, "Not found"},
                {"TKM1-\x1b[31mFOH", "skipped", 8, "1.2"},
                {"TKM1-stage-right", "success", 0, "1.2"}};
    bool ok = true;
    for (const auto& run : runs) {
        HistoryEntry e;
        e.time = "2026-12-12T21:0" + std::to_string(&run - runs) + ":00Z";
        e.device = run.device;
        e.operation = "update";
        e.beforeMode = "bootloader";
        e.beforeApplication = run.exitCode == 8 ? "1.2" : "1.0";
        e.afterMode = run.exitCode == 0 ? "application" : "bootloader";
        e.afterApplication = run.after;
        e.release = "V1.2";
        e.factoryDefaults = &run - runs == 3;
        e.domain = &run - runs == 0 ? "Stage" : "";
        e.outcome = run.outcome;
        e.exitCode = run.exitCode;
        e.recordsSent = run.exitCode == 0 ? 6249 : run.exitCode == 5 ? 2048 : 0;
        e.seconds = run.exitCode == 0 ? 7.9 : 3.1;
        e.host = "bench-3";
        std::string error;
        ok &= AppendHistory(path, e, &error);
    }
    { std::ofstream(path, std::ios::app) << "{\"time\":\"2026-12-12T21:"; }
    HistoryDialog history(path, &window);
    ok &= SaveScreenshot(history, dir, "history");
    std::remove(path.c_str());
    return ok;
}

// The Discover dialog as it opens, with the units a browse found, and with one of them chosen
// and its versions in.
bool SaveDiscover(QWidget& window, const QDir& dir) {
    NoPrompts prompts;
    // A browser that says it started: the dialog searches until told the browse ended.
    DiscoverServices searching;
    searching.startBrowser = [](WindowHandle, const std::u16string&) { return true; };
    DiscoverDialog dialog(prompts, searching, u"eth0", &window);
    bool ok = SaveScreenshot(dialog, dir, "discover-searching");
    for (const char16_t* name : {u"TKM1-stage-left", u"TKM1-stage-right", u"TKM1-FOH",
                                 u"TKM1-monitor-world", u"TKM1-0a1b2c", u"TKM1-broadcast-truck",
                                 u"TKM1-rack-three-stage-left-monitor-world-broadcast-truck-07"})
        report_unit(dialog.handle(), kBuildManufacturerId, kBuildModelId, name);
    QApplication::processEvents();
    ok &= SaveScreenshot(dialog, dir, "discover-units");
    auto* list = dialog.findChild<QListWidget*>("1012");
    list->setCurrentRow(1);
    list->setFocus();
    Windows().post(dialog.handle(), UM_BOOTLOADER_VERSION, 0x0100, 0);
    Windows().post(dialog.handle(), UM_APPLICATION_VERSION, 0, 0x00010002);
    QApplication::processEvents();
    ok &= SaveScreenshot(dialog, dir, "discover-selected");

    // A browse that could not find anything, and says why.
    DiscoverDialog none(prompts, searching, u"eth9", &window);
    UnitBrowseEnd end;
    end.outcome.lockObtained = true;
    end.outcome.refused = true;
    Windows().post(none.handle(), WindowMessage(UM_BROWSE_ENDED, 0, 0, MessagePayload::Of(end)));
    QApplication::processEvents();
    ok &= SaveScreenshot(none, dir, "discover-none-found");
    return ok;
}

bool RenderAll(const QDir& dir) {
    InitSequenceFlags(true);

    NoPrompts prompts;
    NoOperations operations;
    MainWindow window(prompts, operations, {},
                      OptionFlags{&FactoryDefaultsFlag, &UpdateFirmwareFlag});
    window.showNetworks({u"None", u"eth0", u"eth1"}, 1, true);
    bool ok = SaveScreenshot(window, dir, "main-idle");

    // The status line when the local ConMon service is missing.
    std::atomic<bool> answers{false};
    window.watchServices([&answers] {
        return ToUtf16(LocalServiceProblem(
            answers ? LocalServiceAnswer::Answers : LocalServiceAnswer::Refused, 8900));
    });
    auto* line = window.findChild<QLabel*>("statusLine");
    QElapsedTimer waited;
    waited.start();
    while (line->text().isEmpty() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    window.adjustSize();
    ok &= SaveScreenshot(window, dir, "main-no-service");
    // The service is back: the line clears by itself.
    answers = true;
    waited.restart();
    while (!line->text().isEmpty() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    window.adjustSize();
    ok &= SaveScreenshot(window, dir, "main-service-back");

    // Mid-update, as the workers' reports leave it.
    window.setControlText(ctl::kDeviceName, u"TKM-1-0a1b2c");
    WindowMessage version(UM_APPLICATION_VERSION, 0, 0x00010001);
    window.logic().onMessage(version);
    EnableGeneral(window, false);
    window.enableControl(ctl::kUpdate, false);
    WindowMessage range(UM_PROGRESS_RANGE, 0, 6259);
    window.logic().onMessage(range);
    WindowMessage position(UM_PROGRESS_POSITION, 2500, 0);
    window.logic().onMessage(position);
    window.logic().SetProgressText(u"Application");
    // The figures as the update's reports leave them part-way through the image.
    window.setControlText(ctl::kProgressDetail,
                          u"TKM-1-0a1b2c  2500/6259 records  39%  412 rec/s  ETA 0:09");
    ok &= SaveScreenshot(window, dir, "main-updating");

    // Waiting for the restarted unit: a named step and a busy bar.
    window.logic().SetProgressText(u"Waiting for the unit to restart (up to 30 s)");
    window.setControlText(ctl::kProgressDetail, u"TKM-1-0a1b2c");
    window.setProgressRange(0, 0);
    ok &= SaveScreenshot(window, dir, "main-restart-wait");

    // A unit of another model, with a name longer than the field.
    window.setProgressRange(0, 100);
    window.setProgressPosition(0);
    window.logic().SetProgressText(u"Idle");
    window.setControlText(ctl::kProgressDetail, u"");
    EnableGeneral(window, true);
    window.setControlText(ctl::kDeviceName, u"XYZ-9-Rack-Three-Stage-Left-0a1b");
    window.setControlText(ctl::kAppVersion, u"1.5\n" + OtherModelText("XYZ-9"));
    ok &= SaveScreenshot(window, dir, "main-other-model");

    // The boxes the window asks and answers with.
    const auto saveBox = [&](const Prompt& prompt, const char* name) {
        QMessageBox box(&window);
        SetUpPromptBox(box, prompt);
        return SaveScreenshot(box, dir, name);
    };
    UpdateRequestFacts facts;
    facts.device = u"TKM-1-0a1b2c";
    facts.answered = true;
    facts.applicationVersion = 0x00010005;
    facts.releaseVersion = ReleaseVersionText(UnitProperties);
    ok &= saveBox(UpdateConfirmation(facts), "box-downgrade");
    facts.applicationVersion = 0x00010000;
    facts.factoryDefaults = true;
    ok &= saveBox(UpdateConfirmation(facts), "box-factory-defaults");
    UnitStatus after;
    after.found = true;
    after.applicationVersion = 0x00010000;
    const ResultNotice unverified = CheckedAgainstRelease(
        ResultNotice{Outcome::Succeeded, u"The firmware updated successfully.", false}, true, after,
        MainWindowLogic::kRestartWaitMs);
    ok &= saveBox(Prompt{unverified.text, u"Error", PromptIcon::Error, PromptButtons::Ok},
                  "box-unverified");
    // A unit that another program works on (here: this one, through a lock of its own).
    const QTemporaryDir locks;
    const UnitLock holder = UnitLock::Take("TKM-1-0a1b2c", "update", locks.path().toStdString());
    const UnitLock refused = UnitLock::Take("TKM-1-0a1b2c", "update", locks.path().toStdString());
    ok &= saveBox(Prompt{ToUtf16(UnitBusyMessage("TKM-1-0a1b2c", refused)), u"Warning",
                         PromptIcon::Warning, PromptButtons::Ok},
                  "box-busy");

    Splash splash;
    ok &= SaveScreenshot(splash, dir, "splash");
    AboutDialog about(&window);
    ok &= SaveScreenshot(about, dir, "about");
    HelpPagesDialog unitHelp(UnitProperties, u"help-message.Unit Preparation", &window);
    ok &= SaveScreenshot(unitHelp, dir, "help-unit-preparation");
    HelpPagesDialog updaterHelp(UpdaterProperties, u"help-message.Updater Instructions", &window);
    updaterHelp.findChild<QWidget*>("1018")->metaObject()->invokeMethod(
        updaterHelp.findChild<QWidget*>("1018"), "click");
    ok &= SaveScreenshot(updaterHelp, dir, "help-updater-instructions-2");
    VersionInfoDialog versions(&window);
    ok &= SaveScreenshot(versions, dir, "version-information");
    NotesDialog notes("BUILD_NOTES", &window);
    ok &= SaveScreenshot(notes, dir, "notes");
    ok &= SaveHistory(window, dir);
    ok &= SaveDiscover(window, dir);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    return RunScreenshotProgram(argc, argv, RenderAll);
}
