#pragma once

// The log lines of the ConMon side: each starts with the name of the operation that writes it
// and a colon. They go through the program's one log (common/log.h): ordinary lines at level
// Info, failures at Warning, timer re-arms at Debug. A test or benchmark can take the ConMon
// lines for itself with a sink of its own; it then gets them whatever the log's level is.

using ConMonLogSink = void (*)(const char* line, void* user);

// Null gives the lines back to the program's log. Not thread-safe: set it before any client
// runs.
void conmon_set_log_sink(ConMonLogSink sink, void* user);
// Debug lines also reach a ConMon sink while this is on (they always pass at the log's Debug
// level).
void conmon_set_debug_log(bool enabled);

void ConMonLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConMonWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConMonDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
