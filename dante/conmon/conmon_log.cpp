#include "dante/conmon/conmon_log.h"

#include <cstdarg>
#include <cstdio>

namespace {

ConMonLogSink gSink = nullptr;
void* gSinkUser = nullptr;
bool gDebug = false;

void Emit(const char* format, va_list args) {
    char line[1024];
    std::vsnprintf(line, sizeof(line), format, args);
    if (gSink != nullptr) {
        gSink(line, gSinkUser);
        return;
    }
    std::fputs(line, stderr);
    // Lines quoted without their own newline still end one.
    std::size_t length = 0;
    while (line[length] != 0) ++length;
    if (length == 0 || line[length - 1] != '\n') std::fputc('\n', stderr);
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
    Emit(format, args);
    va_end(args);
}

void ConMonDebugLog(const char* format, ...) {
    if (!gDebug) return;
    va_list args;
    va_start(args, format);
    Emit(format, args);
    va_end(args);
}
