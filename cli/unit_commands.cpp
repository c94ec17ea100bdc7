#include "cli/unit_commands.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bootloader/sequence/sequence_state.h"
#include "cli/confirm_update.h"
#include "cli/device_runner.h"
#include "cli/exit_codes.h"
#include "cli/fleet_runner.h"
#include "cli/history_record.h"
#include "cli/interruption.h"
#include "cli/json_events.h"
#include "cli/stop_signals.h"
#include "cli/unit_locks.h"
#include "cli/update_all.h"
#include "cli/update_guard.h"
#include "common/log.h"
#include "common/printable_text.h"
#include "common/text_conversion.h"
#include "dante/runtime/dante_runtime.h"
#include "fronts/report_reading.h"
#include "fronts/version_guard.h"
#include "package/build_package.h"

namespace {

// The Dante runtime for the length of one command.
class DanteRun {
  public:
    DanteRun() : started_(startDante() == 1) {}
    ~DanteRun() { stopDante(); }
    bool started() const { return started_; }

  private:
    bool started_;
};

// What the signal watcher of a one-unit run shares with it. Held by both, since the watcher
// thread outlives the run.
struct OneRun {
    std::mutex lock;        // one writer of standard output at a time
    bool finished = false;  // the result is out: a late signal changes nothing
    std::int32_t recordsSent = 0;
    ReachedPoint reached;  // how far the progress came
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// One unit in this process, reported in JSON lines. A stop signal ends the process at once,
// after one last line: the unit's result as interrupted (whoever started it, a fleet parent or
// a script, learns that it was cut off and what the unit may be left in).
int RunOne(const UnitCommandOptions& options, std::ostream& out, std::ostream& err) {
    // The runtime logs every connection step; a command-line user wants the result only, and
    // with --verbose every line.
    SetLogLevel(options.verbose ? LogLevel::Debug : LogLevel::Error);
    const std::string& device = options.devices.front();
    auto run = std::make_shared<OneRun>();
    run->reached.imageRecords = static_cast<std::int32_t>(ApplicationImage.RecordCount);
    const StopAction stopping([run, options, device, stream = &out, log = &err](int) {
        std::lock_guard<std::mutex> hold(run->lock);
        if (run->finished) return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - run->start).count();
        const DeviceResult cut =
            InterruptedResult(options, device, run->recordsSent, seconds, &run->reached);
        *stream << EncodeResult(cut) << '\n';
        stream->flush();
        RecordHistory(options, cut, *log);
        _exit(kExitInterrupted);
    });
    DeviceResult result;
    DanteRun dante;
    std::string joinError;
    DdmFailure loginFailure = DdmFailure::None;
    if (dante.started() && options.domain.enabled() &&
        !JoinDomain(options.domain, &joinError, options.verbose ? &err : nullptr, &loginFailure)) {
        err << "reflasher-cli: " << joinError << '\n';
        result.device = device;
        result.exitCode = JoinFailureExit(loginFailure);
        result.message = joinError;
        if (loginFailure != DdmFailure::None) {
            result.failedStep = "login";
            result.cause = DdmFailureCause(loginFailure);
        }
    } else if (dante.started()) {
        result = RunOnDevice(
            options, device,
            [&](const ProgressState& state) {
                std::lock_guard<std::mutex> hold(run->lock);
                if (IsProgrammingStep(state.step)) run->recordsSent = state.done;
                run->reached.step = state.step;
                run->reached.done = state.done;
                out << EncodeProgress(device, state) << '\n';
                out.flush();
            },
            options.verbose ? &err : nullptr);
    } else {
        err << "reflasher-cli: the Dante runtime could not start\n";
        result.device = device;
        result.exitCode = kExitCancelled;
        result.message = "The Dante runtime could not start.";
    }
    {
        std::lock_guard<std::mutex> hold(run->lock);
        run->finished = true;
        out << EncodeResult(result) << '\n';
        out.flush();
    }
    // Not under the run's lock: a stop action runs under the actions' lock and takes the
    // run's, so taking them the other way round here could leave both waiting for good.
    ResultIsOut();
    RecordHistory(options, result, err);
    return result.exitCode;
}

// A stop before any unit was changed: each unit's result says so (one summary line for
// update --all, whose units are not known yet), then the interrupted outcome. Runs on the
// signal watcher's thread while the command's own thread may be anywhere: it writes with
// write(2), never through the streams the command thread uses.
// `settled`: the units given whose results are out already; with several units given, a JSON
// summary counts them and the cut-off ones.
[[noreturn]] void StopBeforeAnyChange(const UnitCommandOptions& options, SummaryCounts settled,
                                      bool several) {
    std::string text;
    if (options.all) {
        text = options.json ? EncodeSummary(kExitInterrupted, SummaryCounts{}) + '\n'
                            : "Interrupted. Nothing was changed on any unit.\n";
    } else {
        UnitCommandOptions untouched = options;
        untouched.command = UnitCommand::Query;  // its line: nothing was changed
        for (const std::string& device : options.devices) {
            const DeviceResult cut = InterruptedResult(untouched, device, 0, 0);
            text += options.json ? EncodeResult(cut) + '\n' : device + ": " + cut.message + '\n';
            settled.add(cut.exitCode);
        }
        if (options.json && several) text += EncodeSummary(kExitInterrupted, settled) + '\n';
        if (options.devices.empty()) text = "Interrupted.\n";
    }
    // The JSON lines are results; a person's lines say what each unit failed to do.
    const int fd = options.json ? STDOUT_FILENO : STDERR_FILENO;
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) at += static_cast<std::size_t>(n);
    }
    _exit(kExitInterrupted);
}

// The command ends with its result out: a stop from here on changes nothing.
int Finished(int code) {
    ResultIsOut();
    return code;
}

}  // namespace

int RunUnitCommand(UnitCommand command, int argc, char** argv, std::ostream& out,
                   std::ostream& err) {
    UnitCommandOptions options;
    std::string error;
    switch (ParseUnitCommandWords(command, std::vector<std::string>(argv + 2, argv + argc),
                                  &options, &error)) {
        case UnitCommandParse::Help:
            out << UnitCommandHelp(command);
            return kExitSuccess;
        case UnitCommandParse::Refused:
            err << "reflasher-cli: " << PrintableText(error) << " (see reflasher-cli "
                << UnitCommandName(command) << " --help)\n";
            return kExitUsage;
        case UnitCommandParse::Read:
            break;
    }
    // Before anything goes to a unit (the guard's query included): a unit another process
    // works on is left alone, also by a query, whose commands would cut into that process's
    // sequence. update --all locks the units it finds in its plan.
    std::vector<UnitLock> held;
    std::vector<DeviceResult> busy;
    // The units given that have their results before any run: in the summary of several.
    SummaryCounts settled;
    const bool several = options.devices.size() > 1;
    auto endSettled = [&](int code) {
        if (options.json && several) out << EncodeSummary(code, settled) << '\n' << std::flush;
        return Finished(code);
    };
    if (!options.all) {
        busy = LockUnits(&options, &held, err);
        ReportBusy(options, busy, out, err);
        for (const DeviceResult& result : busy) settled.add(result.exitCode);
        if (options.devices.empty()) return endSettled(kExitBusy);
    }
    const int found = busy.empty() ? kExitSuccess : kExitBusy;
    // Until a unit's own run takes over, nothing has been changed on any unit: a stop says so
    // for each unit whose result is not out yet (before this, the plain interrupted line).
    std::optional<StopAction> beforeAnyChange;
    auto sayUntouched = [&beforeAnyChange, &settled, several](const UnitCommandOptions& units) {
        beforeAnyChange.reset();
        beforeAnyChange.emplace([units, counts = settled, several](int) {
            StopBeforeAnyChange(units, counts, several);
        });
    };
    sayUntouched(options);
    // Asked once, here: every process this one starts finds it in the environment.
    if (!PrepareDomainPassword(options.domain, &error)) {
        err << "reflasher-cli: " << PrintableText(error) << '\n';
        return kExitUsage;
    }
    const bool hasImage = LoadBuildPackage();
    InitSequenceFlags(hasImage);
    if (command == UnitCommand::Update) {
        if (!options.noFirmware && !hasImage) {
            err << ToUtf8(UpdaterProperties.GetText(u"error-message.NoHexFile")) << '\n';
            return kExitCancelled;
        }
        if (options.all)
            return RunUpdateAll(options, "/proc/self/exe", isatty(STDIN_FILENO) != 0,
                                isatty(STDOUT_FILENO) != 0, std::cin, out, err);
        // A fleet's child was checked by its parent; everyone else asks the units first. An
        // update that programs no image (--no-firmware) changes no version: nothing to guard.
        std::vector<std::string> notes;
        std::vector<DeviceResult> skipped;
        if (!options.checked && !options.noFirmware)
            skipped = ApplyVersionGuard(&options, "/proc/self/exe",
                                        ReleaseVersionText(UnitProperties), &notes);
        // The units held back have their results from here on.
        for (const DeviceResult& result : skipped) settled.add(result.exitCode);
        sayUntouched(options);
        if (!options.devices.empty()) {
            const int consent =
                ConfirmUpdate(options, isatty(STDIN_FILENO) != 0, std::cin, out, err, notes);
            if (consent != kExitSuccess) return Finished(consent);
        } else if (!options.json) {
            for (const std::string& note : notes) out << note << '\n';
        }
        for (const DeviceResult& result : skipped) {
            if (options.json) out << EncodeResult(result) << '\n';
            RecordHistory(options, result, err);
        }
        out.flush();
        if (options.devices.empty()) return endSettled(WorstExit(kExitSkipped, found));
    }
    // A JSON reader of one unit reads this process directly. Several units, and a person
    // watching, get the work done in child processes that speak JSON to this one: that keeps
    // each unit's process-wide state apart and the runtime's log lines off the progress bar.
    // (Several given and one left: its parent prints the summary of them all.)
    if (options.json && options.devices.size() == 1 && !several) return RunOne(options, out, err);
    return RunFleet(options, "/proc/self/exe", isatty(STDOUT_FILENO) != 0, out, err, found,
                    settled);
}
