/*
 * Holds the process-wide log state in a function-local static and sends each line that passes the
 * level either to the installed sink or to standard error, under one mutex.
 */
#include "common/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct LogState {
    std::mutex mutex;
    LogSink sink = nullptr;
    void* user = nullptr;
    // Atomic so that LogEnabled can test the level without the mutex; sink and user are only
    // touched under the mutex.
    std::atomic<int> level{static_cast<int>(LogLevel::Error)};
};

LogState& State() {
    static LogState state;
    return state;
}

}  // namespace

void SetLogSink(LogSink sink, void* user) {
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sink = sink;
    s.user = user;
}

void SetLogLevel(LogLevel level) {
    State().level.store(static_cast<int>(level));
}

LogLevel GetLogLevel() {
    return static_cast<LogLevel>(State().level.load());
}

bool LogEnabled(LogLevel level) {
    return static_cast<int>(level) <= State().level.load();
}

void Log(LogLevel level, const char* format, ...) {
    if (!LogEnabled(level)) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    // Formats before the lock is taken; vsnprintf cuts the text to 1023 bytes and always
    // terminates it.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Strips every trailing newline, "a\n\n" giving "a", since sinks get the bare line and fprintf
    // adds exactly one.
    std::size_t length = std::strlen(line);
    while (length > 0 && line[length - 1] == '\n') line[--length] = 0;

    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sink != nullptr) {
        s.sink(level, line, s.user);
        return;
    }
    std::fprintf(stderr, "%s\n", line);
}
