/*
 * Reads the words of the login and domains commands into DomainCommandOptions and maps a Domain
 * Manager failure to the commands' exit codes. ParseDomainCommand first refuses any password
 * option, then reads the words, checks the --ddm address through ParseDdmAddress, and checks the
 * user name and the time-out with ParseNumber.
 */
#include "cli/domain_commands.h"

#include <CLI/CLI.hpp>
#include <cstdlib>

#include "cli/command_words.h"
#include "cli/ddm_password.h"
#include "domains/login/ddm_failure.h"

namespace {

// The first character must be a digit, so "+5", " 5" and "-1" are refused before strtoul sees
// them. A text too large for strtoul gives its maximum value, which is above `high`.
bool ParseNumber(const std::string& text, unsigned long low, unsigned long high,
                 unsigned long* value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    *value = std::strtoul(text.c_str(), &end, 10);
    return *end == '\0' && *value >= low && *value <= high;
}

// HOST, HOST:PORT, [ADDRESS] or [ADDRESS]:PORT (an IPv6 address in brackets).
bool ParseDdmAddress(const std::string& text, DomainCommandOptions* o, std::string* error) {
    // "auto" finds the Domain Manager through DNS; the host is cleared and the port left as it
    // was.
    if (text == "auto") {
        o->findByDns = true;
        o->host.clear();
        return true;
    }
    std::string host = text;
    std::string port;
    // A bracket must be closed and followed by nothing or a colon: "[::1]:8443" gives host "::1"
    // and port "8443", and "[::1]" keeps the default port.
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':')) {
            *error = "bad Domain Manager address '" + text + "'";
            return false;
        }
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string::npos) {
            *error = "put an IPv6 address in brackets: [" + host + "]:" + port;
            return false;
        }
    }
    unsigned long value = kDefaultDdmLoginPort;
    // Refused are an empty host ("[]", ":80"), a trailing colon ("ddm:", whose empty port would
    // otherwise pass with the default) and a port outside 1 to 65535.
    if (host.empty() || (text.find(':') != std::string::npos && text.back() == ':') ||
        (!port.empty() && !ParseNumber(port, 1, 65535, &value))) {
        *error = "bad Domain Manager address '" + text + "' (HOST[:PORT] or auto)";
        return false;
    }
    o->findByDns = false;
    o->host = host;
    o->port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

bool ParseDomainCommand(bool list, const std::vector<std::string>& args, DomainCommandOptions* o,
                        std::string* error) {
    *o = DomainCommandOptions{};
    o->list = list;
    // Said before anything else, whatever else is wrong: a password typed here would end up in
    // the shell's history and the process list.
    for (const std::string& a : args) {
        // Words after "--" are not checked.
        if (a == "--") break;
        // A prefix test: "--pass", "--password" and "--passphrase=x" are all refused, and before
        // the parser could report any other error.
        if (a.rfind("--pass", 0) == 0) {
            *error = std::string("a password is never taken from the command line: set ") +
                     kDdmPasswordVariable + " or type it when asked";
            return false;
        }
    }
    CLI::App app;
    std::string ddm;
    std::string timeout;
    constexpr auto kLast = CLI::MultiOptionPolicy::TakeLast;
    CLI::Option* ddmOption = app.add_option("--ddm", ddm)->multi_option_policy(kLast);
    CLI::Option* userOption = app.add_option("--user", o->user)->multi_option_policy(kLast);
    CLI::Option* timeoutOption = app.add_option("--timeout", timeout)->multi_option_policy(kLast);
    app.add_flag("--json", o->json);
    app.add_flag("--verbose", o->verbose);
    switch (ReadCommandWords(app, list ? "domains" : "login", args, error)) {
        case CommandWords::Help:
            // Help returns at once, without the checks for --ddm and --user.
            o->help = true;
            return true;
        case CommandWords::Refused:
            return false;
        case CommandWords::Read:
            break;
    }
    const bool ddmGiven = ddmOption->count() > 0;
    if (ddmGiven && !ParseDdmAddress(ddm, o, error)) return false;
    // "--user" given with an empty value is refused.
    if (userOption->count() > 0 && o->user.empty()) {
        *error = "--user needs a name";
        return false;
    }
    if (timeoutOption->count() > 0) {
        unsigned long seconds = 0;
        if (!ParseNumber(timeout, 1, kMaxDdmTimeoutSeconds, &seconds)) {
            *error = "bad time-out '" + timeout + "' (1 to 600 seconds)";
            return false;
        }
        o->timeoutSeconds = static_cast<unsigned>(seconds);
    }
    // --ddm is required, but its absence is reported only after the other given values have been
    // checked.
    if (!ddmGiven) {
        *error = "--ddm HOST[:PORT] or --ddm auto is needed";
        return false;
    }
    // Only listing needs a user; a login without one only identifies the Domain Manager.
    if (list && o->user.empty()) {
        *error = "--user NAME is needed to list the domains";
        return false;
    }
    return true;
}

int DomainExitCode(SdkError status, DdmStep failedStep, SdkError handlerError) {
    switch (ClassifyDdmFailure(status, failedStep, handlerError)) {
        case DdmFailure::None:
            return 0;
        case DdmFailure::NotStarted:
            return 1;
        case DdmFailure::TimedOut:
            return kDomainExitTimedOut;
        case DdmFailure::Refused:
            return kDomainExitRefused;
        // A server this build does not trust was not identified as a Domain Manager of ours.
        case DdmFailure::NotFound:
        case DdmFailure::Untrusted:
            return kDomainExitNoDomainManager;
        case DdmFailure::LinkFailed:
            return kDomainExitLoginFailed;
        case DdmFailure::Cancelled:
            // Cancelled, and any value not listed, fall through to the failed step: a failure at
            // the login means the login failed, and any other step means no Domain Manager.
            break;
    }
    return failedStep == DdmStep::Login ? kDomainExitLoginFailed : kDomainExitNoDomainManager;
}

const char* DomainCommandUsage() {
    return "  login --ddm HOST[:PORT]|auto [--user NAME] [--timeout S] [--json]\n"
           "                                              log in to a Dante Domain Manager (port "
           "8443\n"
           "                                              by default; without --user: identify "
           "it)\n"
           "  domains --ddm HOST[:PORT]|auto --user NAME [--timeout S] [--json] [--verbose]\n"
           "                                              log in and list the Dante domains "
           "(current\n"
           "                                              marked *); the password from\n"
           "                                              REFLASHER_DDM_PASSWORD or the terminal\n"
           "                                              (exit 0 done, 1 no Dante side, 2 "
           "usage,\n"
           "                                              3 no Domain Manager, 4 refused, 5 "
           "login\n"
           "                                              failed, 6 no answer in time)\n";
}
