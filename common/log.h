#pragma once

// The one place every log line of the program goes through. A line has a level; lines more
// detailed than the chosen level are dropped before they are formatted. By default only errors
// pass, to standard error: what a user needs beyond that, the fronts show themselves. A front
// asks for everything (--verbose) with SetLogLevel(LogLevel::Debug), and a program or a test
// that wants the lines elsewhere installs a sink.

enum class LogLevel : int {
    Error = 0,
    Warning = 1,
    Info = 2,
    Debug = 3,
};

// Takes one whole line, without its newline. Called with the log's lock held, so lines of
// different threads never mix; a sink must not log itself.
using LogSink = void (*)(LogLevel level, const char* line, void* user);

// Null restores standard error.
void SetLogSink(LogSink sink, void* user);
// The most detailed level that passes; LogLevel::Error until a front says otherwise.
void SetLogLevel(LogLevel level);
LogLevel GetLogLevel();
bool LogEnabled(LogLevel level);

// printf-style; a line longer than 1023 bytes is cut. A trailing newline is optional.
void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
