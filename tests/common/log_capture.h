#pragma once

#include <mutex>
#include <string>

#include "common/log.h"

// Takes every line of the program's log, at every level, for as long as it lives; then the log
// is as it was (standard error, the level it had).
class LogCapture {
  public:
    LogCapture() : saved_(GetLogLevel()) {
        SetLogSink(&Collect, this);
        SetLogLevel(LogLevel::Debug);
    }
    ~LogCapture() {
        SetLogSink(nullptr, nullptr);
        SetLogLevel(saved_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far, each ended by a newline.
    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

  private:
    static void Collect(LogLevel, const char* line, void* user) {
        auto* self = static_cast<LogCapture*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->text_ += line;
        self->text_ += '\n';
    }

    LogLevel saved_;
    mutable std::mutex mutex_;
    std::string text_;
};
