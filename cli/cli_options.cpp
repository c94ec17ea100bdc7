#include "cli/cli_options.h"

#include <cstdlib>

#include "cli/json_events.h"

namespace {

struct CommandName {
    UnitCommand command;
    const char* name;
};
constexpr CommandName kCommands[] = {
    {UnitCommand::Query, "query"},
    {UnitCommand::EnterBootload, "enter-bootload"},
    {UnitCommand::ExitBootload, "exit-bootload"},
    {UnitCommand::Update, "update"},
};

// A decimal number in [min, max]; no sign, no spaces, no trailing characters.
bool ParseBounded(const std::string& text, unsigned long min, unsigned long max,
                  unsigned long* out) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value < min || value > max) return false;
    *out = value;
    return true;
}

}  // namespace

bool UnitCommandFromName(const std::string& name, UnitCommand* command) {
    for (const CommandName& entry : kCommands)
        if (name == entry.name) {
            *command = entry.command;
            return true;
        }
    return false;
}

const char* UnitCommandName(UnitCommand command) {
    for (const CommandName& entry : kCommands)
        if (entry.command == command) return entry.name;
    return "?";
}

bool ParseUnitCommand(UnitCommand command, const std::vector<std::string>& args,
                      UnitCommandOptions* options, std::string* error) {
    *options = UnitCommandOptions{};
    options->command = command;
    const bool update = command == UnitCommand::Update;
    // The unit restarts at the end of these, and is asked afterwards what it runs.
    const bool restarts = update || command == UnitCommand::ExitBootload;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (TakeDomainJoinOption(args, i, &options->domain, error)) {
            if (!error->empty()) return false;
            continue;
        }
        const std::string& arg = args[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                *error = arg + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string text;
        unsigned long number = 0;
        if (arg == "--device") {
            if (!value(&text)) return false;
            if (text.empty() || text.size() > kMaxDeviceNameBytes || !IsValidUtf8(text)) {
                *error = "a device name is UTF-8 text of 1 to " +
                         std::to_string(kMaxDeviceNameBytes) +
                         " bytes (a Dante device name has at most " +
                         std::to_string(kMaxDeviceNameBytes) + " characters)";
                return false;
            }
            options->devices.push_back(text);
        } else if (arg == "--conmon-port") {
            if (!value(&text)) return false;
            if (!ParseBounded(text, 1, 65535, &number)) {
                *error = "bad ConMon port '" + text + "'";
                return false;
            }
            options->conmonPort = static_cast<std::uint16_t>(number);
        } else if (arg == "--json") {
            options->json = true;
        } else if (arg == "--yes") {
            options->yes = true;
        } else if (arg == "--verbose") {
            options->verbose = true;
        } else if (update && arg == "--factory-defaults") {
            options->factoryDefaults = true;
        } else if (update && arg == "--no-firmware") {
            options->noFirmware = true;
        } else if (update && arg == "--include-same") {
            options->includeSame = true;
        } else if (update && arg == "--force-older") {
            options->forceOlder = true;
        } else if (update && arg == "--checked") {
            // Internal: what a fleet parent's query found; see UnitCommandOptions::checked.
            if (!value(&text)) return false;
            const std::size_t colon = text.find(':');
            if (colon == std::string::npos || !IsValidUtf8(text)) {
                *error = "--checked takes MODE:APPLICATION";
                return false;
            }
            options->checked = true;
            options->checkedMode = text.substr(0, colon);
            options->checkedApplication = text.substr(colon + 1);
        } else if (restarts && arg == "--restart-wait") {
            if (!value(&text)) return false;
            if (!ParseBounded(text, 0, kMaxRestartWaitSeconds, &number)) {
                *error = "--restart-wait takes seconds from 0 to " +
                         std::to_string(kMaxRestartWaitSeconds);
                return false;
            }
            options->restartWaitSeconds = static_cast<unsigned>(number);
        } else if (update && arg == "--all") {
            options->all = true;
        } else if (update && arg == "--dry-run") {
            options->dryRun = true;
        } else if (update && arg == "--full-browse") {
            options->fullBrowse = true;
        } else if (update && arg == "--network") {
            if (!value(&options->network)) return false;
            if (options->network.empty() || !IsValidUtf8(options->network)) {
                *error = "--network takes an interface name";
                return false;
            }
        } else if (update && arg == "--seconds") {
            if (!value(&text)) return false;
            if (!ParseBounded(text, 1, kMaxBrowseSeconds, &number)) {
                *error = "--seconds takes a number from 1 to " + std::to_string(kMaxBrowseSeconds);
                return false;
            }
            options->browseSeconds = static_cast<unsigned>(number);
        } else if (update && arg == "--enter-bootload") {
            options->enterBootload = true;
        } else if (update && arg == "--parallel") {
            if (!value(&text)) return false;
            if (!ParseBounded(text, 1, kMaxParallel, &number)) {
                *error = "--parallel takes a number from 1 to " + std::to_string(kMaxParallel);
                return false;
            }
            options->parallel = static_cast<unsigned>(number);
        } else {
            *error = "unexpected argument '" + arg + "' for " + UnitCommandName(command);
            return false;
        }
    }
    if (!CheckDomainJoinOptions(options->domain, error)) return false;
    const bool planOption = !options->network.empty() || options->dryRun || options->fullBrowse ||
                            options->browseSeconds != kDefaultBrowseSeconds;
    if (options->all) {
        if (!options->devices.empty()) {
            *error = "update takes either --all or --device, not both";
            return false;
        }
        if (options->noFirmware || options->checked) {
            *error = std::string("--all plans by version and takes no ") +
                     (options->checked ? "--checked" : "--no-firmware");
            return false;
        }
        return true;
    }
    if (planOption) {
        *error = "--network, --seconds, --full-browse and --dry-run go with update --all";
        return false;
    }
    if (options->devices.empty()) {
        *error = std::string(UnitCommandName(command)) +
                 (update ? " needs --device NAME or --all" : " needs --device NAME");
        return false;
    }
    if (!update && options->devices.size() > 1) {
        *error = std::string(UnitCommandName(command)) + " takes one --device";
        return false;
    }
    return true;
}

std::vector<std::string> ChildArguments(const UnitCommandOptions& options,
                                        const std::string& device) {
    std::vector<std::string> args = {
        UnitCommandName(options.command),  "--device", device, "--json", "--yes", "--conmon-port",
        std::to_string(options.conmonPort)};
    if (options.factoryDefaults) args.push_back("--factory-defaults");
    if (options.noFirmware) args.push_back("--no-firmware");
    for (std::size_t i = 0; i < options.devices.size() && i < options.checkedStates.size(); ++i)
        if (options.devices[i] == device) {
            args.push_back("--checked");
            args.push_back(options.checkedStates[i]);
            break;
        }
    if (options.includeSame) args.push_back("--include-same");
    if (options.forceOlder) args.push_back("--force-older");
    bool enterFirst = options.enterBootload;
    for (std::size_t i = 0; i < options.devices.size() && i < options.enterFirst.size(); ++i)
        if (options.devices[i] == device) enterFirst = enterFirst || options.enterFirst[i];
    if (enterFirst) args.push_back("--enter-bootload");
    if (options.verbose) args.push_back("--verbose");
    if (options.restartWaitSeconds != kDefaultRestartWaitSeconds) {
        args.push_back("--restart-wait");
        args.push_back(std::to_string(options.restartWaitSeconds));
    }
    AppendDomainJoinArguments(options.domain, &args);
    return args;
}

const char* UnitCommandUsage() {
    return "  query --device NAME                         the unit's mode and versions\n"
           "  enter-bootload --device NAME                restart the unit into its bootloader\n"
           "  exit-bootload --device NAME                 start the unit's application\n"
           "  update --device NAME [--device NAME ...]    program the release into the units\n"
           "         [--factory-defaults] [--no-firmware] [--enter-bootload] [--parallel N]\n"
           "         [--include-same] [--force-older]\n"
           "    each unit is queried first and compared with the release: a unit at the\n"
           "    release's version is left alone unless --include-same, a unit running a newer\n"
           "    version is not downgraded unless --force-older (also with --yes); a unit with\n"
           "    no application, or one that does not answer, is updated; --no-firmware is not\n"
           "    checked (it programs no image)\n"
           "  update --all [--network NAME] [--seconds N] [--full-browse] [--dry-run]\n"
           "         [--include-same] [--force-older] [--parallel N] [--factory-defaults] [--yes]\n"
           "         [--json]\n"
           "    every unit of this model found on the network (browsed for at most N seconds,\n"
           "    default 5, ending once the DNS-SD service's first answers are in and no unit\n"
           "    came for half a second; --full-browse always browses the N seconds) is queried\n"
           "    and compared with the release; the plan (one line or, with\n"
           "    --json, one object per unit) says what is done: the older units are updated,\n"
           "    a unit in its application is put into its bootloader first and runs its new\n"
           "    application afterwards; units at the release's version, newer ones (as above),\n"
           "    silent ones and those of another model are skipped with the reason; --dry-run\n"
           "    stops after the plan. Before its update each unit must still be the one\n"
           "    planned: another model answering under its name is refused (exit 4) before any\n"
           "    change. Exit code as below, also counting the plan's silent units (3) and\n"
           "    other models under a unit's name (4); 8 when nothing needed an update\n"
           "  options of update and exit-bootload:\n"
           "    --restart-wait S   wait up to S seconds (default 30) for the restarted unit to\n"
           "                       answer before asking for its mode and versions\n"
           "  options of query, enter-bootload, exit-bootload and update:\n"
           "    --conmon-port P    the local ConMon service's UDP port (default 8900)\n"
           "    --json             one JSON object per line: progress events and a result per "
           "unit\n"
           "    --yes              update without asking (required without a terminal)\n"
           "    --verbose          ConMon log lines and the workers' reports on standard error,\n"
           "                       with --ddm also the login's steps\n"
           "    --ddm HOST[:PORT]|auto --user NAME --domain NAME\n"
           "                       in a managed Dante domain: log in to its Domain Manager\n"
           "                       (password from REFLASHER_DDM_PASSWORD or asked without echo)\n"
           "                       and reach the units through it; update --all plans the\n"
           "                       domain's units as discover --ddm lists them\n"
           "  exit codes: 0 success, 1 not run (declined, or no runtime), 2 usage, 3 no response,\n"
           "    4 wrong response, 5 update failed, 6 enter or exit bootload failed,\n"
           "    7 interrupted (Ctrl+C, SIGTERM, SIGHUP or a closed output stopped the unit's\n"
           "    operation part-way; a line says what the unit may be left in: after an update,\n"
           "    run it again), 8 skipped (the version guard held every unit back); for several\n"
           "    units the highest of those that ran\n";
}
