/*
 * Formats ConMon log lines and sends each one either to the program's log at the matching level
 * or, once a sink is installed, to that sink with its user pointer. Without a sink the program
 * log's level filter decides before any formatting. With a sink only Debug lines are filtered, and
 * they pass when debug logging is on or the program log would show Debug.
 */
#include "dante/conmon/conmon_log.h"

#include <cstdarg>
#include <cstdio>

#include "common/log.h"

namespace {

ConMonLogSink gSink = nullptr;
void* gSinkUser = nullptr;
bool gDebug = false;

void Emit(LogLevel level, const char* format, va_list args) {
    if (gSink == nullptr) {
        if (!LogEnabled(level)) return;  // before formatting: most lines are not wanted
        char line[1024];
        // Formatting into the fixed buffer truncates instead of overflowing, so a line keeps at
        // most 1023 characters.
        std::vsnprintf(line, sizeof(line), format, args);
        Log(level, "%s", line);
        return;
    }
    if (level == LogLevel::Debug && !gDebug && !LogEnabled(LogLevel::Debug)) return;
    char line[1024];
    std::vsnprintf(line, sizeof(line), format, args);
    gSink(line, gSinkUser);
}

}  // namespace

void conmon_set_log_sink(ConMonLogSink sink, void* user) {
    gSink = sink;
    gSinkUser = user;
}

void conmon_set_debug_log(bool enabled) {
    gDebug = enabled;
}

void ConMonLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit(LogLevel::Info, format, args);
    va_end(args);
}

void ConMonWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit(LogLevel::Warning, format, args);
    va_end(args);
}

void ConMonDebugLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit(LogLevel::Debug, format, args);
    va_end(args);
}
