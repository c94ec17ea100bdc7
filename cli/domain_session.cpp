// Running `reflasher-cli login` and `domains`: the Dante side as the desktop program starts
// it, the login dialog's procedure, the window's domain list read from a plain queue.
#include <jansson.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>

#include "cli/ddm_password.h"
#include "cli/domain_commands.h"
#include "cli/json_events.h"
#include "common/ignore_result.h"
#include "common/log.h"
#include "common/printable_text.h"
#include "common/text_conversion.h"
#include "dante/runtime/dante_runtime.h"
#include "domains/handler/dante_domain_handler.h"
#include "domains/handler/program_domain_handler.h"
#include "domains/login/ddm_failure.h"
#include "domains/login/domain_list_post.h"
#include "messages/message_queue.h"
#include "messages/window_message_ids.h"

namespace {

// One entry of the window's domain list: the number comes from the message's wParam, and current
// from whether it was posted as UM_DOMAIN_ADD_CURRENT.
struct DomainEntry {
    unsigned number = 0;
    std::string name;
    bool current = false;
};

// What one session gives Run: identity and domains are filled only after a successful login, trace
// on any outcome once the procedure ran.
struct Outcome {
    SdkError status = SdkError::SUCCESS;
    DdmStep failedStep = DdmStep::None;
    SdkError handlerError = SdkError::SUCCESS;
    std::string identity;
    std::vector<std::string> trace;
    std::vector<DomainEntry> domains;
};

// The procedure takes a single user pointer, so the line store and the optional echo travel
// together.
struct TraceSink {
    std::vector<std::string>* lines;
    std::ostream* echo;  // null: keep the lines only
};

// Lines are kept as received, minus a trailing newline, for the JSON trace and a later replay;
// only the echo escapes them.
void OnTrace(void* user, const char* line) {
    auto* sink = static_cast<TraceSink*>(user);
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    sink->lines->push_back(text);
    if (sink->echo) *sink->echo << PrintableText(text) << std::endl;
}

std::vector<DomainEntry> ReadDomainList(MessageQueue& queue, WindowHandle window) {
    {
        // The lock is held only while the list is posted and is released before the queue is read.
        DanteLockGuard lock(kDanteLockForever);
        auto* handler = ProgramDomainHandler();
        if (!lock.held() || !handler) return {};
        PostDomainListTo(window, handler);
    }
    std::vector<DomainEntry> entries;
    // A zero wait takes only what is already queued and stops at the first empty read.
    while (auto message = queue.next(std::chrono::milliseconds(0))) {
        // A clear drops what came before it: ADD a, CLEAR, ADD_CURRENT b leaves only b, marked
        // current.
        if (message->id == UM_DOMAINS_CLEAR) entries.clear();
        if (message->id != UM_DOMAIN_ADD && message->id != UM_DOMAIN_ADD_CURRENT) continue;
        // A message without a UTF-16 label gives an empty name.
        const auto* label = message->payload.get<std::u16string>();
        entries.push_back(DomainEntry{static_cast<unsigned>(message->wParam),
                                      label ? ToUtf8(*label) : std::string(),
                                      message->id == UM_DOMAIN_ADD_CURRENT});
    }
    return entries;
}

std::string ServerIdentity() {
    DanteLockGuard lock(kDanteLockForever);
    auto* handler = ProgramDomainHandler();
    char text[256] = {};
    // Any failure gives an empty identity, which PrintJson then leaves out.
    if (!lock.held() || !handler ||
        dante_domain_handler_get_server_identity(handler, text, sizeof text) != SdkError::SUCCESS)
        return {};
    return text;
}

Outcome RunSession(const DomainCommandOptions& o, const std::string& password,
                   std::ostream* traceEcho) {
    Outcome outcome;
    // The window shares the queue, which is where ReadDomainList finds the list posted to the
    // window's handle.
    auto queue = std::make_shared<MessageQueue>();
    ScopedWindow window(queue);
    // Any result but 1 ends the session as NOTINITIALISED, with no trace and no logout.
    if (startDante() != 1) {
        outcome.status = SdkError::NOTINITIALISED;
        return outcome;
    }
    DdmProcedureOptions options;
    // One time-out for discovery, identification, login and the handler's own two: --timeout 30
    // gives 30000 ms for each.
    if (o.timeoutSeconds) {
        const std::uint32_t ms = o.timeoutSeconds * 1000;
        options.limits.discoverMs = options.limits.identifyMs = options.limits.loginMs = ms;
        DanteLockGuard lock(kDanteLockForever);
        if (auto* handler = ProgramDomainHandler())
            IgnoreResult(dante_domain_handler_set_timeouts(handler, ms, ms),
                         "only a null handler fails, and this one was just made");
    }
    // The sink lives on this stack frame, which outlasts the one procedure call that uses it.
    TraceSink sink{&outcome.trace, traceEcho};
    options.trace = OnTrace;
    options.traceUser = &sink;
    options.failedStep = &outcome.failedStep;
    options.handlerError = &outcome.handlerError;
    const DdmConnectRequest request = MakeDdmConnectRequest(
        ToUtf16(o.host), ToUtf16(o.user), ToUtf16(password), o.findByDns ? 0 : o.port);
    outcome.status = connect_domain_manager_with(request, options);
    if (outcome.status == SdkError::SUCCESS) {
        outcome.identity = ServerIdentity();
        if (o.list) outcome.domains = ReadDomainList(*queue, window.handle());
    }
    // Logout and stop run after any outcome of the procedure, so neither command leaves the link
    // up.
    IgnoreResult(disconnect_domain_manager(), "a link that is down already has nothing to close");
    stopDante();
    return outcome;
}

// E.g. "<failure text> (step <step name>: <status name>)", classified from the same three values
// the exit code uses.
std::string FailureText(const Outcome& r) {
    const DdmFailure failure = ClassifyDdmFailure(r.status, r.failedStep, r.handlerError);
    return std::string(DdmFailureText(failure)) + " (step " + DdmStepName(r.failedStep) + ": " +
           SdkErrorName(r.status) + ")";
}

// One compact JSON line: port only without auto, user only when given, step, status, cause and
// error only on failure, and domains only for `domains` on success.
void PrintJson(const DomainCommandOptions& o, const Outcome& r, int code, std::ostream& out) {
    json_t* root = json_object();
    // What the line is and the shape's number first, as on every JSON line of this program.
    json_object_set_new(root, "event", json_string(o.list ? "domains" : "login"));
    json_object_set_new(root, "schema", json_integer(kJsonSchemaVersion));
    json_object_set_new(root, "ddm", json_string(o.findByDns ? "auto" : o.host.c_str()));
    if (!o.findByDns) json_object_set_new(root, "port", json_integer(o.port));
    if (!o.user.empty()) json_object_set_new(root, "user", json_string(o.user.c_str()));
    json_object_set_new(root, "outcome", json_string(code == 0 ? "success" : "error"));
    json_object_set_new(root, "exit_code", json_integer(code));
    if (code != 0) {
        json_object_set_new(root, "step", json_string(DdmStepName(r.failedStep)));
        json_object_set_new(root, "status", json_string(SdkErrorName(r.status)));
        json_object_set_new(root, "cause",
                            json_string(DdmFailureCause(
                                ClassifyDdmFailure(r.status, r.failedStep, r.handlerError))));
        json_object_set_new(root, "error", json_string(FailureText(r).c_str()));
    }
    if (!r.identity.empty()) json_object_set_new(root, "identity", json_string(r.identity.c_str()));
    json_t* trace = json_array();
    for (const std::string& line : r.trace) json_array_append_new(trace, json_string(line.c_str()));
    json_object_set_new(root, "trace", trace);
    if (o.list && code == 0) {
        json_t* domains = json_array();
        for (const DomainEntry& d : r.domains) {
            json_t* entry = json_object();
            json_object_set_new(entry, "number", json_integer(d.number));
            json_object_set_new(entry, "name", json_string(d.name.c_str()));
            json_object_set_new(entry, "current", json_boolean(d.current));
            json_array_append_new(domains, entry);
        }
        json_object_set_new(root, "domains", domains);
    }
    char* text = json_dumps(root, JSON_COMPACT | JSON_ENSURE_ASCII);
    out << (text ? text : "{}") << "\n";
    std::free(text);
    // The set_new and append_new calls handed every value to root, so one decref frees the whole
    // tree.
    json_decref(root);
}

int Run(bool list, int argc, char** argv, std::ostream& out, std::ostream& err) {
    DomainCommandOptions o;
    std::string error;
    // argv + 2 skips the program name and the command word, so argc must be at least 2.
    if (!ParseDomainCommand(list, std::vector<std::string>(argv + 2, argv + argc), &o, &error)) {
        err << "reflasher-cli: " << PrintableText(error) << " (see reflasher-cli "
            << (list ? "domains" : "login") << " --help)\n";
        return 2;
    }
    // Help is checked only after a parse that succeeded, and prints nothing else.
    if (o.help) {
        out << "Usage: reflasher-cli " << (list ? "domains" : "login") << " --ddm HOST[:PORT]|auto"
            << (list ? " --user NAME" : " [--user NAME]") << " [options]\n\n"
            << DomainCommandUsage();
        return 0;
    }
    std::string password;
    // Without --user no password is read, and the session runs with an empty one.
    if (!o.user.empty() && !ReadDdmPassword(o.user, &password, &error)) {
        err << "reflasher-cli: " << PrintableText(error) << "\n";
        return 2;
    }
    // The procedure takes a missing password as "identify only"; a user who gave a name
    // means to log in.
    if (!o.user.empty() && password.empty()) {
        err << "reflasher-cli: the password is empty\n";
        return 2;
    }
    // `login` shows its steps as they come; `domains` only when asked, or when it fails.
    // The HTTPS requests and the runtime's lines are details for --verbose.
    SetLogLevel(o.verbose ? LogLevel::Debug : LogLevel::Error);
    // JSON: no echo; login: steps on out as they come; domains: on err with --verbose, else none.
    std::ostream* echo = o.json ? nullptr : (!list ? &out : o.verbose ? &err : nullptr);
    const Outcome r = RunSession(o, password, echo);
    const int code = DomainExitCode(r.status, r.failedStep, r.handlerError);
    if (o.json) {
        PrintJson(o, r, code, out);
        return code;
    }
    if (code != 0) {
        // With no echo the held steps are written now, so a failed domains run still shows them.
        if (!echo)
            for (const std::string& line : r.trace) err << PrintableText(line) << "\n";
        err << "reflasher-cli: " << FailureText(r) << "\n";
        return code;
    }
    // E.g. current domain Studio number 2 prints "* Studio  (2)"; login has no list, so nothing
    // prints here.
    for (const DomainEntry& d : r.domains)
        // The Domain Manager's names, shown with their control characters escaped.
        out << (d.current ? "* " : "  ") << PrintableText(d.name) << "  (" << d.number << ")\n";
    return 0;
}

}  // namespace

// login and domains differ only in the list flag.
int RunLoginCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    return Run(false, argc, argv, out, err);
}

int RunDomainsCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    return Run(true, argc, argv, out, err);
}
