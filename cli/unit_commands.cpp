#include "cli/unit_commands.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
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
#include "cli/update_all.h"
#include "cli/update_guard.h"
#include "common/log.h"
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
    // Before the runtime starts, so that its threads inherit the blocked stop signals.
    WatchStopSignals([run, options, device, stream = &out, log = &err](int) {
        std::lock_guard<std::mutex> hold(run->lock);
        if (run->finished) return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - run->start).count();
        const DeviceResult cut = InterruptedResult(options, device, run->recordsSent, seconds);
        *stream << EncodeResult(cut) << '\n';
        stream->flush();
        RecordHistory(options, cut, *log);
        _exit(kExitInterrupted);
    });
    DeviceResult result;
    DanteRun dante;
    std::string joinError;
    if (dante.started() && options.domain.enabled() &&
        !JoinDomain(options.domain, &joinError, options.verbose ? &err : nullptr)) {
        err << "reflasher-cli: " << joinError << '\n';
        result.device = device;
        result.exitCode = kExitCancelled;
        result.message = joinError;
    } else if (dante.started()) {
        result = RunOnDevice(
            options, device,
            [&](const ProgressState& state) {
                std::lock_guard<std::mutex> hold(run->lock);
                if (IsProgrammingStep(state.step)) run->recordsSent = state.done;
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
    std::lock_guard<std::mutex> hold(run->lock);
    run->finished = true;
    out << EncodeResult(result) << '\n';
    out.flush();
    RecordHistory(options, result, err);
    return result.exitCode;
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
            err << "reflasher-cli: " << error << " (see reflasher-cli " << UnitCommandName(command)
                << " --help)\n";
            return kExitUsage;
        case UnitCommandParse::Read:
            break;
    }
    // Asked once, here: every process this one starts finds it in the environment.
    if (!PrepareDomainPassword(options.domain, &error)) {
        err << "reflasher-cli: " << error << '\n';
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
        if (!options.devices.empty()) {
            const int consent =
                ConfirmUpdate(options, isatty(STDIN_FILENO) != 0, std::cin, out, err, notes);
            if (consent != kExitSuccess) return consent;
        } else if (!options.json) {
            for (const std::string& note : notes) out << note << '\n';
        }
        for (const DeviceResult& result : skipped) {
            if (options.json) out << EncodeResult(result) << '\n';
            RecordHistory(options, result, err);
        }
        out.flush();
        if (options.devices.empty()) return kExitSkipped;
    }
    // A JSON reader of one unit reads this process directly. Several units, and a person
    // watching, get the work done in child processes that speak JSON to this one: that keeps
    // each unit's process-wide state apart and the runtime's log lines off the progress bar.
    if (options.json && options.devices.size() == 1) return RunOne(options, out, err);
    return RunFleet(options, "/proc/self/exe", isatty(STDOUT_FILENO) != 0, out, err);
}
