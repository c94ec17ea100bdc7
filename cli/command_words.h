#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

// What reading a command's words came to.
enum class CommandWords { Read, Help, Refused };

// Reads `args`, the words after the command word, into the options of `app` (the option
// library's own parsing: "--opt value", "--opt=value", short names, "--" ending the options).
// "-h" or "--help" asks for the command's help. Refused, with a one-line reason in `error`, for
// an option the command does not take or any word left over (named with `command`), and for an
// option without its value.
CommandWords ReadCommandWords(CLI::App& app, const char* command,
                              const std::vector<std::string>& args, std::string* error);
