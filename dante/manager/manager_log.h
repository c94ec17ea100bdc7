#pragma once

#include <string>

// Where the manager client's log lines go: the program's log (common/log.h, level Info) unless a
// test or tool takes them for itself.
// Every line starts with the name of the operation that writes it.
struct ManagerLogSink {
    void (*write)(void* user, const std::string& line) = nullptr;
    void* user = nullptr;
};

void ManagerLogWrite(const ManagerLogSink& sink, const std::string& line);
// printf-style formatting into a std::string.
std::string ManagerFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
