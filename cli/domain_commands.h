#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "dante/runtime/sdk_error.h"
#include "domains/login/ddm_connect.h"
#include "domains/login/login_settings.h"

// reflasher-cli login   --ddm HOST[:PORT]|auto [--user NAME] [--timeout S] [--json]
// reflasher-cli domains --ddm HOST[:PORT]|auto --user NAME [--timeout S] [--json] [--verbose]
//   Joins a Dante Domain Manager (or Dante Director) as the login dialog does: `login` shows the
//   steps (without --user it only identifies the Domain Manager), `domains` logs in and lists
//   the Dante domains, the current one marked. Both log out again before they end. "auto" finds
//   the Domain Manager by DNS (its "default._dante-ddm-c._tcp" service record). The password
//   comes from REFLASHER_DDM_PASSWORD or is asked on the terminal without echo; never from the
//   command line.
//   Exit codes: 0 done; 1 the Dante side could not start; 2 usage; 3 no Domain Manager found or
//   identified there; 4 the Domain Manager refused the user name or password; 5 the login
//   failed after that (the link or the domain list); 6 no answer within the time-out.
enum DomainExit : int {
    kDomainExitNoDomainManager = 3,
    kDomainExitRefused = 4,
    kDomainExitLoginFailed = 5,
    kDomainExitTimedOut = 6,
};

inline constexpr unsigned kMaxDdmTimeoutSeconds = 600;

struct DomainCommandOptions {
    bool list = false;  // domains: list the domains after the login
    bool findByDns = false;
    std::string host;
    std::uint16_t port = kDefaultDdmLoginPort;
    std::string user;
    unsigned timeoutSeconds = 0;  // 0: the procedure's own bounds
    bool json = false;
    bool verbose = false;
    bool help = false;  // -h or --help: the help, nothing else
};

// Parses the arguments after the command word. False, with the reason, for an unknown option,
// a bad value, a missing --ddm (or --user for domains), and for any password option.
bool ParseDomainCommand(bool list, const std::vector<std::string>& args,
                        DomainCommandOptions* options, std::string* error);

// The exit code of a procedure's outcome: its status, the step it failed in and the error the
// domain handler reported last (POLICY for refused credentials).
int DomainExitCode(SdkError status, DdmStep failedStep, SdkError handlerError);

int RunLoginCommand(int argc, char** argv, std::ostream& out, std::ostream& err);
int RunDomainsCommand(int argc, char** argv, std::ostream& out, std::ostream& err);
const char* DomainCommandUsage();
