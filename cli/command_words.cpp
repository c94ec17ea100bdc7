#include "cli/command_words.h"

#include <CLI/CLI.hpp>

CommandWords ReadCommandWords(CLI::App& app, const char* command,
                              const std::vector<std::string>& args, std::string* error) {
    // Unknown words are named by us, with the command, rather than in the library's words.
    app.allow_extras();
    app.set_help_flag("-h,--help");
    // The library takes the words last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return CommandWords::Help;
    } catch (const CLI::ArgumentMismatch& e) {
        // "--device: 1 required TEXT missing": the option is named before the colon.
        const std::string what = e.what();
        const std::size_t colon = what.find(':');
        *error = colon != std::string::npos && what.rfind("-", 0) == 0 &&
                         what.find(" missing") != std::string::npos
                     ? what.substr(0, colon) + " needs a value"
                     : what;
        return CommandWords::Refused;
    } catch (const CLI::ParseError& e) {
        *error = e.what();
        return CommandWords::Refused;
    }
    // The library keeps the "--" that ended the options among the words it left over.
    for (const std::string& extra : app.remaining())
        if (extra != "--") {
            *error = "unexpected argument '" + extra + "' for " + command;
            return CommandWords::Refused;
        }
    return CommandWords::Read;
}
