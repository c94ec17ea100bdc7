#pragma once

#include <iosfwd>

// reflasher-cli history [--device NAME] [--json]: the unit operations this computer's user ran,
// oldest first, as a table or one JSON object per line. A damaged history is shown up to the
// damage, with a warning on `err` saying where; that is no error (exit code 0). Exit code 2 for
// a bad command line, 1 when the history exists but cannot be opened.
int RunHistoryCommand(int argc, char** argv, std::ostream& out, std::ostream& err);
