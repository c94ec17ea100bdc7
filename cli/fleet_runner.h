#pragma once

#include <iosfwd>
#include <string>

#include "cli/cli_options.h"
#include "cli/json_events.h"

// Runs the command on its units, each in a child process of its own, at most
// `options.parallel` at a time, in the order given. For one unit the parent prints the unit's
// full result, for several a summary table.
//
// Why processes and not threads: the update worker keeps its run in process-wide state (the
// shared GlobalSession, SequencedMode, ProgressTotal/ProgressDone, the image's readout cursor),
// exactly as the desktop program has it, where one update runs at a time. Giving each unit its
// own process gives each its own BootloaderSession and image cursor without touching the
// worker, and a unit whose run crashes or hangs cannot take the others down. Each child is this
// program again (`self`, normally /proc/self/exe) running e.g. `update --device NAME --json --yes`;
// the parent reads the children's JSON lines through pipes with poll(), draws the progress and
// the summary, and exits with the highest of their codes.
//
// `terminal`: standard output is a terminal; progress bars are drawn in place where it can
// redraw (CanRedraw), else plain lines. A child's own error lines are shown as
// they come; the runtime's log lines only with --verbose, or when the child ends without a
// result. With options.json the children's lines are passed on as they are and a summary line
// follows.
//
// `found`: the exit code of what was found before the run (the problems of a plan), folded into
// the run's code and its summary; `settled`: the units given that have their results already
// (busy, held back by the guard, skipped by a plan), which the JSON summary counts with the run's.
int RunFleet(const UnitCommandOptions& options, const std::string& self, bool terminal,
             std::ostream& out, std::ostream& err, int found = 0,
             const SummaryCounts& settled = {});
