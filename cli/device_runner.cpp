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
#include "fronts/failure_causes.h"
#include "fronts/headless_front.h"
#include "fronts/result_texts.h"
#include "fronts/unit_identity.h"
#include "fronts/update_check.h"
#include "fronts/version_guard.h"
#include "history/history_entry.h"
#include "messages/window_message.h"
#include "messages/window_message_ids.h"
#include "package/build_package.h"

namespace {

Operation OperationOf(UnitCommand command) {
    switch (command) {
        case UnitCommand::Query:
            return Operation::Query;
        case UnitCommand::EnterBootload:
            return Operation::EnterBootload;
        case UnitCommand::ExitBootload:
            return Operation::ExitBootload;
        case UnitCommand::Update:
            return Operation::Update;
    }
    return Operation::Query;
}

void LogReport(std::ostream& log, const std::string& device, const WindowMessage& message) {
    // One write per line: the ConMon log lines of the worker threads go to the same stream, and
    // a line put together piece by piece would be split by them.
    std::string line = device + ": " + WindowMessageName(message.id);
    if (const auto* text = message.payload.get<std::u16string>())
        line += ' ' + ToUtf8(*text);
    else
        line += ' ' + std::to_string(message.wParam) + ' ' + std::to_string(message.lParam);
    if (message.id == UM_UPDATE_FAILED)
        line += std::string(" step ") + FailedStepName(static_cast<UpdateStep>(message.wParam));
    line += '\n';
    log.write(line.data(), static_cast<std::streamsize>(line.size()));
    log.flush();
}

// Runs one operation and feeds its reports to `reader`.
void Run(ReportReader& reader, const TransportFactory& makeTransport,
         const HeadlessOptions& options, const ProgressCallback& progress,
         const std::string& device, std::ostream* log) {
    RunReading(
        reader, makeTransport, options,
        [&](const WindowMessage& message) {
            if (log) LogReport(*log, device, message);
        },
        [&](const ReportEffect& effect) {
            if (effect.progressMoved && progress) progress(reader.progress());
        });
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
// `waitSeconds`, with a progress step saying so; false if the unit never answered. `found`
// gets what the last query found.
bool QueryAfterwards(const UnitCommandOptions& options, const std::string& device,
                     const TransportFactory& makeTransport, const HeadlessOptions& headless,
                     bool restarting, const ProgressCallback& progress, std::ostream* log,
                     DeviceResult* result, UnitStatus* found) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.restartWaitSeconds);
    bool told = false;
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        ReportReader query(Operation::Query);
        Run(query, makeTransport, headless, nullptr, device, log);
        if (query.queried()) {
            SetUnitStatus(result, query.status());
            *found = query.status();
        }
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

// An update that went through counts only once the unit runs the release's version.
void CheckUpdate(bool firmwareProgrammed, bool answered, const UnitStatus& after,
                 DeviceResult* result) {
    const std::string release = ReleaseVersionText(UnitProperties);
    const UpdateCheck check = CheckUpdatedUnit(firmwareProgrammed, answered, after, release);
    if (UpdateCheckPasses(check)) return;
    result->exitCode = ExitCodeOf(Outcome::Unverified, Operation::Update);
    result->message = ToUtf8(UpdateCheckText(check, after, release));
    result->cause = UpdateCheckCause(check);
}

// Why a managed domain needs the local service as well, after the probe's finding.
std::string ManagedDomainNote(const UnitCommandOptions& options) {
    return options.domain.enabled() ? std::string(" ") + kLocalServiceInManagedDomain : "";
}

// Whether the failed operation changed the unit already: an update that got to its erase, a
// mode change the unit was found for, unless the unit was found still running its application
// after every try to restart it into its bootloader.
bool MayHaveChanged(Operation operation, const ReportReader& reading) {
    switch (operation) {
        case Operation::Update:
            return reading.failedStep() >= UpdateStep::Erase || reading.recordsSent() > 0;
        case Operation::EnterBootload:
            if (reading.status().found && !reading.status().inBootloader) return false;
            return reading.outcome() != Outcome::NoResponse;
        case Operation::ExitBootload:
            return reading.outcome() != Outcome::NoResponse;
        case Operation::Query:
            break;
    }
    return false;
}

// After a failure: the cause, when the way to the unit broke (kExitLinkLost, its text and the
// next step in place of the unit's) or the unit fell silent; and what the unit may be left in.
void NameCause(const UnitCommandOptions& options, const ReportReader& reading,
               DeviceResult* result) {
    const Operation operation = reading.operation();
    const bool firmware = !options.noFirmware;
    const std::string next =
        ToUtf8(LeftInText(operation, firmware, MayHaveChanged(operation, reading)));
    FailureCause cause = FailureCause::None;
    std::string detail;
    // A managed domain's units are reached through the Domain Manager and the local service.
    cause = DomainRouteProblem(options.domain);
    if (cause == FailureCause::None) {
        const LocalServiceAnswer answer = ProbeLocalConMonService(options.conmonPort);
        if (answer != LocalServiceAnswer::Answers) {
            cause = FailureCause::ServiceLost;
            detail =
                "\n" + LocalServiceProblem(answer, options.conmonPort) + ManagedDomainNote(options);
        }
    }
    if (cause != FailureCause::None) {
        result->exitCode = kExitLinkLost;
        result->cause = FailureCauseName(cause);
        result->message = ToUtf8(FailureCauseText(cause)) + detail + "\n" + next;
        return;
    }
    if (result->exitCode == kExitNoResponse || reading.stepUnanswered())
        result->cause = FailureCauseName(FailureCause::UnitSilent);
    // A query changes nothing; its result says all there is.
    if (operation != Operation::Query) result->message += "\n" + next;
}

void SetIdentity(DeviceResult* result, const UnitIdentity& identity) {
    result->identityRead = true;
    // The unit's own bytes: printable, and always valid UTF-8 for the JSON lines.
    result->model = PrintableText(identity.model);
    result->thisModel = identity.thisModel;
}

}  // namespace

DeviceResult RunOnDevice(const UnitCommandOptions& options, const std::string& device,
                         const ProgressCallback& progress, std::ostream* log) {
    const std::u16string name = ToUtf16(device);
    const std::uint16_t port = options.conmonPort;
    // What the transports found on their way to the unit, for a unit that does not answer.
    auto notes = std::make_shared<ConMonRouteNotes>();
    // Each request gets its own transport to the unit, as the main window builds one per
    // operation; it copies the name.
    TransportFactory makeTransport = [name, port, notes]() -> std::unique_ptr<Transport> {
        ConMonTransportOptions transportOptions;
        transportOptions.servicePort = port;
        transportOptions.notes = notes;
        return std::make_unique<ConMonTransport>(name.c_str(), transportOptions);
    };
    HeadlessOptions headless;
    headless.updateFirmware = !options.noFirmware && HasImage != 0;
    headless.factoryDefaults = options.factoryDefaults;

    const auto start = std::chrono::steady_clock::now();
    DeviceResult result;
    result.device = device;
    const Operation operation = OperationOf(options.command);
    // Without the local service no unit can be reached, and every unit would look silent:
    // nothing is sent then, and the reader learns which of the two it is.
    {
        const std::string problem = LocalServiceProblem(ProbeLocalConMonService(port), port);
        if (!problem.empty()) {
            result.exitCode = kExitNoService;
            result.cause = FailureCauseName(FailureCause::ServiceAbsent);
            result.message = problem + ManagedDomainNote(options) + "\n" +
                             ToUtf8(FailureCauseText(FailureCause::ServiceAbsent));
            result.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return result;
        }
    }
    // A planned update (its unit was queried before) first makes sure that the unit of the plan
    // still answers under the name: another model found there now is neither restarted nor
    // erased. One that does not answer is left to the update, which says so.
    if (operation == Operation::Update && options.checked) {
        const UnitIdentity identity = ReadUnitIdentity(makeTransport());
        if (identity.answered && !identity.thisModel) {
            SetIdentity(&result, identity);
            result.exitCode = kExitWrongResponse;
            // The release's text for a wrong response, as the update's own check gives it,
            // and what was found.
            result.message = ToUtf8(UpdaterProperties.GetText(u"error-message.WrongResponse"));
            while (!result.message.empty() &&
                   (result.message.back() == '\n' || result.message.back() == ' '))
                result.message.pop_back();
            result.message +=
                "\nNot updated: the unit answering under this name now is not one "
                "this build may program (model \"" +
                result.model + "\"); nothing was changed.";
            result.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return result;
        }
    }
    ReportReader reader(operation, ChoiceOf(headless));
    // --enter-bootload: the unit first goes through the Enter Bootload rounds; an update
    // follows only once it runs its bootloader.
    ReportReader entering(Operation::EnterBootload);
    const bool enterFirst = operation == Operation::Update && options.enterBootload;
    if (enterFirst) Run(entering, makeTransport, headless, nullptr, device, log);
    const bool entered = !enterFirst || entering.outcome() == Outcome::Succeeded;
    const ReportReader& decisive = entered ? reader : entering;
    if (entered) Run(reader, makeTransport, headless, progress, device, log);

    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SetOutcome(&result, decisive);
    result.recordsSent = reader.recordsSent();
    // A failure may lie on the way to the unit rather than with the unit: say which.
    if (result.exitCode != kExitSuccess && result.exitCode != kExitWrongResponse) {
        NameCause(options, decisive, &result);
        // Nothing more to ask the unit through a way that is gone.
        if (result.exitCode == kExitLinkLost) return result;
        if (const std::string routes = notes->text();
            result.exitCode == kExitNoResponse && !routes.empty())
            result.message += "\n" + routes;
    }

    // The follow-up query is the one the window queues after the same outcome.
    if (decisive.queryFollows()) {
        UnitStatus after;
        const bool answered = QueryAfterwards(options, device, makeTransport, headless,
                                              Restarts(options.command, result.exitCode), progress,
                                              log, &result, &after);
        if (operation == Operation::Update && result.exitCode == kExitSuccess)
            CheckUpdate(headless.updateFirmware, answered, after, &result);
        if (!answered)
            result.message += "\nThe unit did not answer within " +
                              std::to_string(options.restartWaitSeconds) + " s after its restart.";
    } else if (decisive.queried()) {
        SetUnitStatus(&result, decisive.status());
    }
    if (operation == Operation::Query && decisive.queried() && decisive.status().found)
        SetIdentity(&result, ReadUnitIdentity(makeTransport()));
    return result;
}
