// reflasher-cli: the updater's command-line front end, for scripts and production lines.
#include <clocale>
#include <cstring>
#include <iostream>

#include "cli/cli_options.h"
#include "cli/discover_command.h"
#include "cli/domain_commands.h"
#include "cli/history_command.h"
#include "cli/stop_signals.h"
#include "cli/unit_commands.h"
#include "domains/plugin/domain_plugin.h"
#include "info_command.h"
#include "network_commands.h"

namespace {

// Goes to standard output when help is asked for and to standard error with a usage failure. The
// discover, unit and domain lines come from those commands' own usage functions.
void PrintUsage(std::ostream& out) {
    out << "Usage: reflasher-cli COMMAND [options]   (COMMAND --help: that command's help)\n"
           "  info [--json]                               show the release this build carries\n"
           "  --version                                   the program's and the release's "
           "versions\n"
           "  networks [--manager-port P]                 list the networks the manager offers\n"
           "  select-network NAME [--manager-port P]      make the manager use network NAME (or "
           "None)\n"
        << "  " << DiscoverCommandUsage()
        << "                                              find units of this model (exit 0 found,\n"
           "                                              3 none, 1 nothing browsed, 2 usage)\n"
        << UnitCommandUsage() << DomainCommandUsage()
        << "  history [--device NAME] [--json]            the unit operations run from this "
           "computer\n"
           "                                              (kept in "
           "$XDG_STATE_HOME/reflasher/history.jsonl)\n";
}

// Declared here so that main can come first; it returns the exit code that main passes on.
int Dispatch(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
    // First of all: from here to the end a stop signal gives the interrupted outcome, never
    // a death without a word.
    StartStopWatch();
    const int code = Dispatch(argc, argv);
    // Whatever the command printed last stands.
    ResultIsOut();
    return code;
}

namespace {

int Dispatch(int argc, char** argv) {
    // Takes the locale from the environment for the whole program before any command runs.
    std::setlocale(LC_ALL, "");
    // Dante domains for every command that starts the Dante side.
    domain_plugin_register();
    // With no command word, the usage goes to standard error with exit 2, the usage-error code
    // also used at the end.
    if (argc < 2) {
        PrintUsage(std::cerr);
        return 2;
    }
    // Names are matched exactly and in this order, and each command receives the full argc and
    // argv.
    if (std::strcmp(argv[1], "info") == 0) return RunInfoCommand(argc, argv, std::cout, std::cerr);
    if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "version") == 0)
        return RunVersionCommand(std::cout);
    if (std::strcmp(argv[1], "networks") == 0)
        return RunNetworksCommand(argc, argv, std::cout, std::cerr);
    if (std::strcmp(argv[1], "select-network") == 0)
        return RunSelectNetworkCommand(argc, argv, std::cout, std::cerr);
    if (std::strcmp(argv[1], "discover") == 0)
        return RunDiscoverCommand(argc, argv, std::cout, std::cerr);
    if (std::strcmp(argv[1], "login") == 0)
        return RunLoginCommand(argc, argv, std::cout, std::cerr);
    if (std::strcmp(argv[1], "domains") == 0)
        return RunDomainsCommand(argc, argv, std::cout, std::cerr);
    if (std::strcmp(argv[1], "history") == 0)
        return RunHistoryCommand(argc, argv, std::cout, std::cerr);
    // The unit commands are tried only after every fixed name above, so a fixed name wins; the
    // help words are checked last.
    UnitCommand command;
    if (UnitCommandFromName(argv[1], &command))
        return RunUnitCommand(command, argc, argv, std::cout, std::cerr);
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        PrintUsage(std::cout);
        return 0;
    }
    // An unknown word is echoed as typed before the usage, and exit 2 marks a usage error.
    std::cerr << "reflasher-cli: unknown command '" << argv[1] << "'\n";
    PrintUsage(std::cerr);
    return 2;
}

}  // namespace
