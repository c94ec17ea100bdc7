/*
 * Formats each browse log line into a fixed 512-byte buffer and hands it to the one atomically
 * stored sink, dropping lines when none is set.
 */
#include "discovery/browse/browse_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<BrowseLogSink> g_sink{nullptr};
}

void db_browse_set_log_sink(BrowseLogSink sink) {
    g_sink = sink;
}

void db_browse_log(const char* format, ...) {
    const BrowseLogSink sink = g_sink;
    if (sink == nullptr) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    sink(line);
}
