#pragma once

// The log lines of the ConMon side: each starts with the name of the operation that writes it
// and a colon. They go to standard error unless the program installs a sink of its own (tests
// and benchmarks collect or mute them). Debug lines (timer re-arms) are off unless enabled.

using ConMonLogSink = void (*)(const char* line, void* user);

// Null restores standard error. Not thread-safe: set it before any client runs.
void conmon_set_log_sink(ConMonLogSink sink, void* user);
void conmon_set_debug_log(bool enabled);

void ConMonLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConMonDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
