/*
 * Maps exit codes to the names JSON results use and back, both by a linear scan of one table.
 */
#include "cli/exit_codes.h"

namespace {

struct Outcome {
    int code;
    std::string_view name;
};

constexpr Outcome kOutcomes[] = {
    {kExitSuccess, "success"},
    {kExitCancelled, "not-run"},
    {kExitUsage, "usage"},
    {kExitNoResponse, "no-response"},
    {kExitWrongResponse, "wrong-response"},
    {kExitUpdateFailed, "update-failed"},
    {kExitBootloadFailed, "bootload-failed"},
    {kExitInterrupted, "interrupted"},
    {kExitSkipped, "skipped"},
    {kExitBusy, "busy"},
    {kExitUnverified, "unverified"},
    {kExitNoService, "no-service"},
    {kExitLinkLost, "link-lost"},
};

}  // namespace

std::string_view OutcomeName(int exitCode) {
    for (const Outcome& outcome : kOutcomes)
        if (outcome.code == exitCode) return outcome.name;
    // Any code missing from the table reads "error".
    return "error";
}

int OutcomeCode(std::string_view name) {
    for (const Outcome& outcome : kOutcomes)
        if (outcome.name == name) return outcome.code;
    // "error" is not in the table, so it maps back to -1, not to a code.
    return -1;
}
