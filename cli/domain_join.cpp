/*
 * Carries the --ddm, --user and --domain options of the unit commands through to a joined Dante
 * domain. TakeDomainJoinOption and CheckDomainJoinOptions fill and check DomainJoinOptions, and
 * AppendDomainJoinArguments writes the same options for a child. PrepareDomainPassword leaves the
 * password in the environment variable that JoinDomain reads, so it must run first. JoinDomain
 * logs in, then under the Dante lock finds the domain by name and makes it current;
 * JoinFailureExit, DomainRouteProblem and JoinBeforeBrowse build on that result.
 */
#include "cli/domain_join.h"

#include <cstdlib>
#include <ostream>

#include "cli/ddm_password.h"
#include "cli/domain_commands.h"
#include "cli/exit_codes.h"
#include "common/printable_text.h"
#include "common/text_conversion.h"
#include "dante/runtime/dante_runtime.h"
#include "domains/handler/dante_domain_handler.h"
#include "domains/handler/program_domain_handler.h"
#include "domains/login/ddm_connect.h"

namespace {

// HOST, HOST:PORT, [ADDRESS]:PORT, or auto.
bool ParseAddress(const std::string& text, DomainJoinOptions* o, std::string* error) {
    // The host is cleared and the port reset before parsing, so after a failure host stays empty
    // and enabled() is false unless the text was auto.
    o->findByDns = text == "auto";
    o->host.clear();
    o->port = kDefaultDdmLoginPort;
    if (o->findByDns) return true;
    std::string host = text;
    std::string port;
    // Bracketed form: "[fe80::1]:8000" gives close 8, host "fe80::1" and port "8000"; "[::1]"
    // keeps the default port; anything but ':' right after ']' clears the host and fails.
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':'))
            host.clear();
        else {
            host = text.substr(1, close - 1);
            if (close + 1 < text.size()) port = text.substr(close + 2);
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string::npos) host.clear();
    }
    char* end = nullptr;
    const unsigned long value =
        port.empty() ? kDefaultDdmLoginPort : std::strtoul(port.c_str(), &end, 10);
    // Rejects an empty host, a trailing colon ("host:" or "[::1]:"), trailing non-digits, port 0,
    // ports above 65535 and a leading '-'.
    if (host.empty() || (text.find(':') != std::string::npos && text.back() == ':') ||
        (!port.empty() && (*end != '\0' || value == 0 || value > 65535 || port[0] == '-'))) {
        *error = "bad Domain Manager address '" + text + "' (HOST[:PORT] or auto)";
        return false;
    }
    o->host = host;
    o->port = static_cast<std::uint16_t>(value);
    return true;
}

// The login procedure's step lines, each with its own newline, onto a stream as they come.
void EchoStep(void* user, const char* line) {
    // The procedure hands the stream back as the user pointer; a trailing newline is dropped so
    // std::endl ends each line once.
    auto* steps = static_cast<std::ostream*>(user);
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // The typed host and the server's identity are among them.
    *steps << PrintableText(text) << std::endl;
}

void IgnoreStep(void*, const char*) {}

}  // namespace

// The result says only whether args[i] was one of the three options; a missing or bad value still
// returns true and shows in `error`, and a missing value leaves i unmoved.
bool TakeDomainJoinOption(const std::vector<std::string>& args, std::size_t& i,
                          DomainJoinOptions* o, std::string* error) {
    const std::string& a = args[i];
    if (a != "--ddm" && a != "--user" && a != "--domain") return false;
    if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return true;
    }
    const std::string& v = args[++i];
    if (a == "--ddm") {
        ParseAddress(v, o, error);
    } else if (v.empty()) {
        *error = a + " needs a value";
    } else {
        (a == "--user" ? o->user : o->domain) = v;
    }
    return true;
}

// Any one of the three without the other two fails, e.g. --user alone; none at all passes.
bool CheckDomainJoinOptions(const DomainJoinOptions& o, std::string* error) {
    const bool any = o.enabled() || !o.user.empty() || !o.domain.empty();
    if (any && (!o.enabled() || o.user.empty() || o.domain.empty())) {
        *error = "--ddm, --user and --domain go together";
        return false;
    }
    return true;
}

void AppendDomainJoinArguments(const DomainJoinOptions& o, std::vector<std::string>* args) {
    if (!o.enabled()) return;
    // An IPv6 host gets its brackets back so the child's ParseAddress reads it, e.g. fe80::1 on
    // 8000 becomes "[fe80::1]:8000".
    const std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
    args->insert(args->end(), {"--ddm", o.findByDns ? "auto" : host + ":" + std::to_string(o.port),
                               "--user", o.user, "--domain", o.domain});
}

// Without --ddm no password is asked for.
bool PrepareDomainPassword(const DomainJoinOptions& o, std::string* error) {
    if (!o.enabled()) return true;
    std::string password;
    if (!ReadDdmPassword(o.user, &password, error)) return false;
    if (password.empty()) {
        *error = "the password is empty";
        return false;
    }
    setenv(kDdmPasswordVariable, password.c_str(), 1);
    return true;
}

bool JoinDomain(const DomainJoinOptions& o, std::string* message, std::ostream* steps,
                DdmFailure* failure) {
    if (failure) *failure = DdmFailure::None;
    const char* password = std::getenv(kDdmPasswordVariable);
    const DdmConnectRequest request =
        MakeDdmConnectRequest(ToUtf16(o.host), ToUtf16(o.user), ToUtf16(password ? password : ""),
                              o.findByDns ? 0 : o.port);
    // The procedure writes the failed step and handler error through these pointers; the initial
    // values stand otherwise.
    DdmStep failed = DdmStep::None;
    SdkError handlerError = SdkError::SUCCESS;
    DdmProcedureOptions procedure;
    procedure.failedStep = &failed;
    procedure.handlerError = &handlerError;
    // Without `steps` the result alone says what went wrong.
    procedure.trace = steps != nullptr ? EchoStep : IgnoreStep;
    procedure.traceUser = steps;
    const SdkError status = connect_domain_manager_with(request, procedure);
    if (status != SdkError::SUCCESS) {
        const DdmFailure why = ClassifyDdmFailure(status, failed, handlerError);
        if (failure) *failure = why;
        *message = std::string("Could not log in to the Dante Domain Manager (step ") +
                   DdmStepName(failed) + "): " + DdmFailureText(why) +
                   " Nothing was sent to the unit.";
        return false;
    }
    // A lock not taken or a missing handler gives the unknown-domain message, with `failure` still
    // None, so JoinFailureExit gives 1.
    DanteLockGuard lock(kDanteLockForever);
    auto* handler = ProgramDomainHandler();
    dante_domain domain{};
    if (!lock.held() || handler == nullptr ||
        dante_domain_handler_domain_with_name(handler, o.domain.c_str(), &domain) !=
            SdkError::SUCCESS) {
        *message =
            "The Dante Domain Manager has no domain named \"" + PrintableText(o.domain) + "\".";
        return false;
    }
    if (dante_domain_handler_set_current_domain(handler, domain.number) != SdkError::SUCCESS) {
        *message =
            "The Dante domain \"" + PrintableText(o.domain) + "\" could not be made current.";
        return false;
    }
    if (steps != nullptr) *steps << "Current domain: " << PrintableText(o.domain) << std::endl;
    return true;
}

int JoinFailureExit(DdmFailure failure) {
    switch (failure) {
        case DdmFailure::NotFound:
        case DdmFailure::Untrusted:
            return kDomainExitNoDomainManager;
        case DdmFailure::Refused:
            return kDomainExitRefused;
        case DdmFailure::TimedOut:
            return kDomainExitTimedOut;
        // None, which JoinDomain leaves when only the domain step failed, also gives
        // kExitCancelled (1).
        default:
            return kExitCancelled;
    }
}

FailureCause DomainRouteProblem(const DomainJoinOptions& o) {
    if (!o.enabled()) return FailureCause::None;
    DanteLockGuard lock(kDanteLockForever);
    auto* handler = ProgramDomainHandler();
    if (!lock.held() || handler == nullptr) return FailureCause::None;
    if (dante_domain_handler_connected(handler) != 2) return FailureCause::DomainManagerLost;
    dante_domain current{};
    // A current domain that cannot be read, or whose name differs from --domain, counts as
    // removed.
    if (dante_domain_handler_current_domain(handler, &current) != SdkError::SUCCESS ||
        o.domain != current.name)
        return FailureCause::DomainRemoved;
    return FailureCause::None;
}

std::function<bool()> JoinBeforeBrowse(const DomainJoinOptions& o, bool verbose, std::ostream& err,
                                       int* loginExit) {
    // `o` is copied into the callback; `err` and `loginExit` are held by reference and pointer and
    // must outlive it.
    return [o, verbose, &err, loginExit] {
        if (!o.enabled()) return true;
        std::string message;
        DdmFailure failure = DdmFailure::None;
        if (JoinDomain(o, &message, verbose ? &err : nullptr, &failure)) return true;
        if (loginExit) *loginExit = JoinFailureExit(failure);
        err << "reflasher-cli: " << message << "\n";
        return false;
    };
}
