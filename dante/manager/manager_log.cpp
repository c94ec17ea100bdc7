/*
 * Sends each log line to the sink's write function when one is set, otherwise to the program log
 * at Info, and builds the lines printf-style.
 */
#include "dante/manager/manager_log.h"

#include <cstdarg>
#include <cstdio>

#include "common/log.h"

void ManagerLogWrite(const ManagerLogSink& sink, const std::string& line) {
    if (sink.write) {
        sink.write(sink.user, line);
        return;
    }
    Log(LogLevel::Info, "%s", line.c_str());
}

std::string ManagerFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measured on a copy, since vsnprintf consumes the list it reads; a negative result gives an
    // empty string.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}
