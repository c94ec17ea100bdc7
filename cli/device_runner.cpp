#include "cli/device_runner.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "bootloader/sequence/sequence_state.h"
#include "cli/exit_codes.h"
#include "common/text_conversion.h"
#include "dante/conmon/service_probe.h"
#include "dante/transport/conmon_transport.h"
#include "fronts/headless_front.h"
#include "messages/window_message.h"
#include "messages/window_message_ids.h"

namespace {

HeadlessOperation OperationOf(UnitCommand command) {
    switch (command) {
        case UnitCommand::Query:
            return HeadlessOperation::Query;
        case UnitCommand::EnterBootload:
            return HeadlessOperation::EnterBootload;
        case UnitCommand::ExitBootload:
            return HeadlessOperation::ExitBootload;
        case UnitCommand::Update:
            return HeadlessOperation::Update;
    }
    return HeadlessOperation::Query;
}

void LogReport(std::ostream& log, const std::string& device, const WindowMessage& message) {
    // One write per line: the ConMon log lines of the worker threads go to the same stream, and
    // a line put together piece by piece would be split by them.
    std::string line = device + ": " + WindowMessageName(message.id);
    if (const auto* text = message.payload.get<std::u16string>())
        line += ' ' + ToUtf8(*text);
    else
        line += ' ' + std::to_string(message.wParam) + ' ' + std::to_string(message.lParam);
    line += '\n';
    log.write(line.data(), static_cast<std::streamsize>(line.size()));
    log.flush();
}

// Runs one operation and feeds its reports to `tally`.
void Run(UnitCommand command, const TransportFactory& makeTransport, const HeadlessOptions& options,
         ReportTally& tally, const ProgressCallback& progress, const std::string& device,
         std::ostream* log) {
    RunHeadlessObserved(OperationOf(command), makeTransport, options,
                        [&](const WindowMessage& message) {
                            if (log) LogReport(*log, device, message);
                            if (tally.take(message) && progress) progress(tally.progress());
                        });
}

// The desktop queues a version query after every outcome that leaves the unit in a new state:
// an update that succeeded or stopped part-way, and every exit result.
bool QueriesAfterwards(UnitCommand command, int exitCode) {
    if (command == UnitCommand::ExitBootload) return true;
    return command == UnitCommand::Update &&
           (exitCode == kExitSuccess || exitCode == kExitUpdateFailed);
}

// After a successful update or exit the unit restarts into its application and answers
// nothing until that runs, which may take seconds.
bool Restarts(UnitCommand command, int exitCode) {
    return exitCode == kExitSuccess &&
           (command == UnitCommand::Update || command == UnitCommand::ExitBootload);
}

// A query that finds nobody may end at once (the service knows no such unit): the next one
// waits this long after the start of the last.
constexpr auto kQueryInterval = std::chrono::seconds(1);

// The follow-up query. After a restart it is asked again until the unit answers, for at most
// `waitSeconds`, with a progress step saying so; false if the unit never answered.
bool QueryAfterwards(const UnitCommandOptions& options, const std::string& device,
                     const TransportFactory& makeTransport, const HeadlessOptions& headless,
                     bool restarting, const ProgressCallback& progress, std::ostream* log,
                     DeviceResult* result) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.restartWaitSeconds);
    bool told = false;
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        ReportTally query(UnitCommand::Query);
        Run(UnitCommand::Query, makeTransport, headless, query, nullptr, device, log);
        if (query.queried()) SetUnitStatus(result, query.status());
        if (!restarting || (query.queried() && query.status().found)) return true;
        if (start + kQueryInterval >= deadline) return false;
        if (!told && progress) {
            ProgressState waiting;
            waiting.step = "Waiting for the unit to restart (up to " +
                           std::to_string(options.restartWaitSeconds) + " s)";
            progress(waiting);
            told = true;
        }
        std::this_thread::sleep_until(start + kQueryInterval);
    }
}

}  // namespace

DeviceResult RunOnDevice(const UnitCommandOptions& options, const std::string& device,
                         const ProgressCallback& progress, std::ostream* log) {
    const std::u16string name = ToUtf16(device);
    const std::uint16_t port = options.conmonPort;
    // Each request gets its own transport to the unit, as the main window builds one per
    // operation; it copies the name.
    TransportFactory makeTransport = [name, port]() -> std::unique_ptr<Transport> {
        ConMonTransportOptions transportOptions;
        transportOptions.servicePort = port;
        return std::make_unique<ConMonTransport>(name.c_str(), transportOptions);
    };
    HeadlessOptions headless;
    headless.updateFirmware = !options.noFirmware && HasImage != 0;
    headless.factoryDefaults = options.factoryDefaults;

    ReportTally tally(options.command);
    const auto start = std::chrono::steady_clock::now();
    Run(options.command, makeTransport, headless, tally, progress, device, log);
    DeviceResult result;
    result.device = device;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.exitCode = tally.exitCode();
    result.message = ToUtf8(tally.resultText());
    // Some release texts end in a line break of their own, meant for a message box.
    while (!result.message.empty() &&
           (result.message.back() == '\n' || result.message.back() == ' '))
        result.message.pop_back();
    // No unit and no local service look alike from here; say which one it is.
    if (result.exitCode == kExitNoResponse) {
        const std::string problem =
            LocalServiceProblem(ProbeLocalConMonService(options.conmonPort), options.conmonPort);
        if (!problem.empty()) result.message = problem;
    }
    result.recordsSent = tally.recordsSent();

    if (QueriesAfterwards(options.command, result.exitCode)) {
        if (!QueryAfterwards(options, device, makeTransport, headless,
                             Restarts(options.command, result.exitCode), progress, log, &result))
            result.message += "\nThe unit did not answer within " +
                              std::to_string(options.restartWaitSeconds) + " s after its restart.";
    } else if (tally.queried()) {
        SetUnitStatus(&result, tally.status());
    }
    return result;
}
