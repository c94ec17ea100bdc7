#pragma once

// Where the device browse's log lines go: a printf-style sink set by the program (the command
// line's verbose mode, a test); without one they are dropped. The first argument of every line
// is the name of the function that writes it.
using BrowseLogSink = void (*)(const char* line);

void db_browse_set_log_sink(BrowseLogSink sink);
[[gnu::format(printf, 1, 2)]] void db_browse_log(const char* format, ...);
