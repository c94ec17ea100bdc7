#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "domains/login/ddm_failure.h"
#include "fronts/failure_causes.h"

// The unit commands and discover in a managed Dante domain: --ddm HOST[:PORT] (or auto)
// --user NAME --domain NAME. The process logs in to the Domain Manager as the login dialog does,
// makes the named domain current, and then reaches units through the Domain Manager. The
// password never comes from the command line: REFLASHER_DDM_PASSWORD, or asked once on the
// terminal without echo (a parent puts it into the environment of the processes it starts).
struct DomainJoinOptions {
    std::string host;  // empty with findByDns
    bool findByDns = false;
    std::uint16_t port = 0;
    std::string user;
    std::string domain;
    bool enabled() const { return !host.empty() || findByDns; }
};

// Takes args[i] (and its value, advancing i) when it is --ddm, --user or --domain. Sets `error`
// for a bad value.
bool TakeDomainJoinOption(const std::vector<std::string>& args, std::size_t& i,
                          DomainJoinOptions* options, std::string* error);
// All three or none.
bool CheckDomainJoinOptions(const DomainJoinOptions& options, std::string* error);
// The same options for a child process.
void AppendDomainJoinArguments(const DomainJoinOptions& options, std::vector<std::string>* args);

// Before any process joins: the password from the environment or the terminal, left in the
// environment for this process and its children. False, with the reason, without one.
bool PrepareDomainPassword(const DomainJoinOptions& options, std::string* error);

// With the Dante runtime started: logs in and makes the domain current. False, with a sentence
// for the user in `message`, when the Domain Manager cannot be reached, refuses the login or
// has no domain of that name. `steps` (when given) gets the login's steps as they happen, one
// line each, and the domain made current; the password is never among them.
// `failure` (when given) gets why the login failed; None when it succeeded or when only the
// domain could not be made current.
bool JoinDomain(const DomainJoinOptions& options, std::string* message,
                std::ostream* steps = nullptr, DdmFailure* failure = nullptr);

// The exit code of a unit command whose login failed: those `reflasher-cli domains` gives the
// same failure (3 no Domain Manager found or trusted, 4 refused, 6 no answer in time), else 1
// (not run). Nothing was sent to any unit in either case.
int JoinFailureExit(DdmFailure failure);

// After an operation that failed in the joined domain: whether the way to the unit broke on
// the Domain Manager's side (DomainManagerLost: the link is down; DomainRemoved: the domain
// joined is no longer the current one), else None.
FailureCause DomainRouteProblem(const DomainJoinOptions& options);

// What a browse (discover, update --all) runs before it starts in a managed domain: joins it,
// or says why not on `err` and gives up the browse. Always true without --ddm.
// `loginExit` (when given) gets JoinFailureExit of a login that failed.
std::function<bool()> JoinBeforeBrowse(const DomainJoinOptions& options, bool verbose,
                                       std::ostream& err, int* loginExit = nullptr);
