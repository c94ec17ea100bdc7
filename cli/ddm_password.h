#pragma once

#include <iosfwd>
#include <string>

// The Domain Manager password of reflasher-cli: never from the command line (it would show in
// the process list and the shell's history), but from REFLASHER_DDM_PASSWORD, or asked on the
// terminal without echo.
inline constexpr const char* kDdmPasswordVariable = "REFLASHER_DDM_PASSWORD";

// False, with the reason in `error`, when there is neither the variable nor a terminal to ask
// on, or the terminal gave no line.
bool ReadDdmPassword(const std::string& user, std::string* password, std::string* error);

// Reads one line from `fd` with the terminal's echo off (when `fd` is a terminal), after
// writing `prompt` to `promptFd`. False at the end of input before any line.
bool ReadLineWithoutEcho(int fd, int promptFd, const std::string& prompt, std::string* line);
