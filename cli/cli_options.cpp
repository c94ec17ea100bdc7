/*
 * Reads and checks the options of the four unit commands from one table, kUnitOptions. The same
 * table also produces the help lines and the arguments handed to a fleet run's child processes.
 * ParseUnitCommandWords registers each option the command takes with the command-line library. It
 * passes every given value to that option's take function, then runs the checks across options in
 * CheckTogether. ChildArguments walks the table again with each row's handOn to build one device's
 * argument list, so an option added to the table is read, shown and passed on from one place.
 */
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <utility>

#include "cli/command_words.h"
#include "cli/json_events.h"
#include "fronts/unit_lock.h"

namespace {

// Pairs a command with its word. kCommands is searched in order for both lookups.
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
    // Nine digits at most keep the value below one thousand million, so strtoul cannot overflow
    // even where unsigned long has 32 bits. Empty text, a sign or a space fails here.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    // Only digits reach strtoul, so its end pointer needs no check.
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value < min || value > max) return false;
    *out = value;
    return true;
}

}  // namespace

// The match is exact and case-sensitive. On false, *command is left as it was.
bool UnitCommandFromName(const std::string& name, UnitCommand* command) {
    for (const CommandName& entry : kCommands)
        if (name == entry.name) {
            *command = entry.command;
            return true;
        }
    return false;
}

// Returns "?" for a value that has no entry in kCommands.
const char* UnitCommandName(UnitCommand command) {
    for (const CommandName& entry : kCommands)
        if (entry.command == command) return entry.name;
    return "?";
}

namespace {

// The commands an option belongs to, as bits.
constexpr unsigned Bit(UnitCommand command) {
    // The bit position is the enumerator's value, so every UnitCommand must be below 32 for its
    // bit to fit.
    return 1u << static_cast<unsigned>(command);
}
// This mask picks the options a command takes. In OptionLines it also tells whether an option
// belongs to every command, in which case it gets no label.
constexpr unsigned kEveryUnitCommand = Bit(UnitCommand::Query) | Bit(UnitCommand::EnterBootload) |
                                       Bit(UnitCommand::ExitBootload) | Bit(UnitCommand::Update);
constexpr unsigned kUpdateOnly = Bit(UnitCommand::Update);
// The unit restarts at the end of these, and is asked afterwards what it runs.
constexpr unsigned kRestarting = Bit(UnitCommand::ExitBootload) | Bit(UnitCommand::Update);

using TakeFn = bool (*)(const std::string& value, UnitCommandOptions* o, std::string* error);
using HandOnFn = void (*)(const UnitCommandOptions& o, const std::string& device,
                          std::vector<std::string>* args);

// One option of the unit commands: how it is read, what a fleet's child process is given for
// it, and what the help says about it.
struct UnitOption {
    const char* flag;   // "--yes"
    char shortName;     // 'y', or 0
    const char* value;  // the value's name in the help; nullptr for a switch
    unsigned commands;  // Bit() of each command that takes it
    const char* help;   // nullptr: internal, not shown
    // Called once per given value. Returning false with *error set refuses the whole command line.
    TakeFn take;
    HandOnFn handOn;  // nullptr: the child does not get it
};

// Appends the words as they stand to the child's argument list.
void Switch(const std::vector<std::string>& words, std::vector<std::string>* args) {
    args->insert(args->end(), words.begin(), words.end());
}

// Re-forms the flag and its value as two words so the shared domain-join parser can read them.
// Success is judged only by *error staying empty, so *error must be empty on entry, as
// ParseUnitCommandWords makes it.
bool TakeDomainOption(const char* flag, const std::string& value, UnitCommandOptions* o,
                      std::string* error) {
    const std::vector<std::string> words = {flag, value};
    std::size_t i = 0;
    TakeDomainJoinOption(words, i, &o->domain, error);
    return error->empty();
}

// The position of `device` among the parent's devices, or devices.size().
std::size_t DeviceIndex(const UnitCommandOptions& o, const std::string& device) {
    // The comparison is exact. The index looks up enterFirst and checkedStates by the same
    // position as devices.
    std::size_t i = 0;
    while (i < o.devices.size() && o.devices[i] != device) ++i;
    return i;
}

// Row order is the order of the help lines and of a child's arguments. It is also the order in
// which values are taken, whatever order they were typed in.
const UnitOption kUnitOptions[] = {
    {"--device", 0, "NAME", kEveryUnitCommand,
     "the unit's Dante device name (update: repeat for more units)",
     [](const std::string& text, UnitCommandOptions* o, std::string* error) {
         if (text.empty() || text.size() > kMaxDeviceNameBytes || !IsValidUtf8(text)) {
             *error = "a device name is UTF-8 text of 1 to " + std::to_string(kMaxDeviceNameBytes) +
                      " bytes (a Dante device name has at most " +
                      std::to_string(kMaxDeviceNameBytes) + " characters)";
             return false;
         }
         // Dante compares device names without letter case: "U1" and "u1" are one unit, and
         // updating it twice at once would interleave two programmings on it.
         for (const std::string& given : o->devices)
             if (SameUnitName(given, text)) return true;
         // Only the first spelling is kept. A repeated --device, in any letter case, is accepted
         // and still counts as one unit.
         o->devices.push_back(text);
         return true;
     },
     [](const UnitCommandOptions&, const std::string& device, std::vector<std::string>* args) {
         // Each child gets only its own device, not the parent's whole list.
         Switch({"--device", device}, args);
     }},
    {"--conmon-port", 0, "P", kEveryUnitCommand,
     "the local ConMon service's UDP port (default 8900)",
     [](const std::string& text, UnitCommandOptions* o, std::string* error) {
         unsigned long number = 0;
         if (!ParseBounded(text, 1, 65535, &number)) {
             *error = "bad ConMon port '" + text + "'";
             return false;
         }
         // The range check above keeps the value within 16 bits.
         o->conmonPort = static_cast<std::uint16_t>(number);
         return true;
     },
     [](const UnitCommandOptions& o, const std::string&, std::vector<std::string>* args) {
         // Always passed on, so a child uses the parent's port even when it is the default.
         Switch({"--conmon-port", std::to_string(o.conmonPort)}, args);
     }},
    {"--json", 0, nullptr, kEveryUnitCommand,
     "one JSON object per line: progress events and a result per unit",
     [](const std::string&, UnitCommandOptions* o, std::string*) { return o->json = true; },
     // A child always speaks JSON to its parent.
     [](const UnitCommandOptions&, const std::string&, std::vector<std::string>* args) {
         Switch({"--json"}, args);
     }},
    {"--yes", 'y', nullptr, kEveryUnitCommand,
     "update without asking (required without a terminal)",
     [](const std::string&, UnitCommandOptions* o, std::string*) { return o->yes = true; },
     // The parent asked once for all.
     [](const UnitCommandOptions&, const std::string&, std::vector<std::string>* args) {
         Switch({"--yes"}, args);
     }},
    {"--verbose", 0, nullptr, kEveryUnitCommand,
     "ConMon log lines and the workers' reports on standard error,\nwith --ddm also the login's "
     "steps",
     [](const std::string&, UnitCommandOptions* o, std::string*) { return o->verbose = true; },
     [](const UnitCommandOptions& o, const std::string&, std::vector<std::string>* args) {
         // From here on, a switch is passed on only when set. The exceptions are --json and --yes
         // above, which every child always gets.
         if (o.verbose) Switch({"--verbose"}, args);
     }},
    {"--restart-wait", 0, "S", kRestarting,
     "wait up to S seconds (default 30) for the restarted unit to\nanswer before asking for its "
     "mode and versions",
     [](const std::string& text, UnitCommandOptions* o, std::string* error) {
         unsigned long number = 0;
         // Zero is accepted here, unlike the lower bound of 1 for --parallel and --seconds.
         if (!ParseBounded(text, 0, kMaxRestartWaitSeconds, &number)) {
             *error =
                 "--restart-wait takes seconds from 0 to " + std::to_string(kMaxRestartWaitSeconds);
             return false;
         }
         o->restartWaitSeconds = static_cast<unsigned>(number);
         return true;
     },
     [](const UnitCommandOptions& o, const std::string&, std::vector<std::string>* args) {
         if (o.restartWaitSeconds != kDefaultRestartWaitSeconds)
             Switch({"--restart-wait", std::to_string(o.restartWaitSeconds)}, args);
     }},
    {"--factory-defaults", 0, nullptr, kUpdateOnly, "restore the factory defaults afterwards",
     [](const std::string&, UnitCommandOptions* o, std::string*) {
         // A switch's take sets its field and returns the assigned true, so it never refuses a
         // value.
         return o->factoryDefaults = true;
     },
     [](const UnitCommandOptions& o, const std::string&, std::vector<std::string>* args) {
         if (o.factoryDefaults) Switch({"--factory-defaults"}, args);
     }},
    {"--no-firmware", 0, nullptr, kUpdateOnly,
     "program no image (with --factory-defaults: only restore them)",
     [](const std::string&, UnitCommandOptions* o, std::string*) { return o->noFirmware = true; },
     [](const UnitCommandOptions& o, const std::string&, std::vector<std::string>* args) {
         if (o.noFirmware) Switch({"--no-firmware"}, args);
     }},
    {"--enter-bootload", 0, nullptr, kUpdateOnly, "restart the unit into its bootloader first",
     [](const std::string&, UnitCommandOptions* o, std::string*) {
         return o->enterBootload = true;
     },
     // A planned unit found in its application goes through the Enter Bootload rounds too.
     [](const UnitCommandOptions& o, const std::string& device, std::vector<std::string>* args) {
         // A device is not found when it is missing from devices, and then the index is past the
         // end. It then gets --enter-bootload only from the run-wide switch.
         const std::size_t i = DeviceIndex(o, device);
         if (o.enterBootload || (i < o.enterFirst.size() && o.enterFirst[i]))
             Switch({"--enter-bootload"}, args);
     }},
    {"--parallel", 0, "N", kUpdateOnly, "update up to N units at once (default 1, at most 32)",
     [](const std::string& text, UnitCommandOptions* o, std::string* error) {
         // The value stays with the parent: the row has no handOn, so no child is given
         // --parallel.
         unsigned long number = 0;
         if (!ParseBounded(text, 1, kMaxParallel, &number)) {
             *error = "--parallel takes a number from 1 to " + std::to_string(kMaxParallel);
             return false;
         }
         o->parallel = static_cast<unsigned>(number);
         return true;
     },
     nullptr},
    {"--include-same", 0, nullptr, kUpdateOnly, "update units at the release's version too",
     [](const std::string&, UnitCommandOptions* o, std::string*) { return o->includeSame = true; },
     [](const UnitCommandOptions& o, const std::string&, std::vector<std::string>* args) {
         if (o.includeSame) Switch({"--include-same"}, args);
     }},
    {"--force-older", 0, nullptr, kUpdateOnly, "downgrade units running a newer version",
     [](const std::string&, UnitCommandOptions* o, std::string*) { return o->forceOlder = true; },
     [](const UnitCommandOptions& o, const std::string&, std::vector<std::string>* args) {
         if (o.forceOlder) Switch({"--force-older"}, args);
     }},
    // Internal: what a fleet parent's query found; see UnitCommandOptions::checked.
    {"--checked", 0, "MODE:APPLICATION", kUpdateOnly, nullptr,
     [](const std::string& text, UnitCommandOptions* o, std::string* error) {
         // Splits at the first colon. The mode therefore holds no colon, the application part may
         // hold more, and either part may be empty, as in ":".
         const std::size_t colon = text.find(':');
         if (colon == std::string::npos || !IsValidUtf8(text)) {
             *error = "--checked takes MODE:APPLICATION";
             return false;
         }
         o->checked = true;
         o->checkedMode = text.substr(0, colon);
         o->checkedApplication = text.substr(colon + 1);
         return true;
     },
     [](const UnitCommandOptions& o, const std::string& device, std::vector<std::string>* args) {
         const std::size_t i = DeviceIndex(o, device);
         // A device with no entry in checkedStates gets no --checked.
         if (i < o.checkedStates.size()) Switch({"--checked", o.checkedStates[i]}, args);
     }},
    // Internal: the lock a fleet parent holds for the device; see UnitCommandOptions::unitLockFd.
    {"--unit-lock-fd", 0, "FD", kEveryUnitCommand, nullptr,
     [](const std::string& text, UnitCommandOptions* o, std::string* error) {
         unsigned long number = 0;
         // Descriptors 0 to 2 are refused because they are the child's standard streams. The upper
         // bound only keeps the number plausible.
         if (!ParseBounded(text, 3, 1 << 20, &number)) {
             *error = "--unit-lock-fd takes a descriptor number";
             return false;
         }
         o->unitLockFd = static_cast<int>(number);
         return true;
     },
     [](const UnitCommandOptions& o, const std::string& device, std::vector<std::string>* args) {
         // A negative result means the parent holds no lock for this device, and nothing is
         // passed.
         if (const int fd = LockFdOf(o, device); fd >= 0)
             Switch({"--unit-lock-fd", std::to_string(fd)}, args);
     }},
    {"--all", 0, nullptr, kUpdateOnly, "every unit of this model found on the network",
     [](const std::string&, UnitCommandOptions* o, std::string*) { return o->all = true; },
     nullptr},
    {"--network", 0, "NAME", kUpdateOnly, "with --all: browse on this interface",
     [](const std::string& text, UnitCommandOptions* o, std::string* error) {
         // Only emptiness and UTF-8 validity are checked here; the interface name itself is not
         // looked up.
         if (text.empty() || !IsValidUtf8(text)) {
             *error = "--network takes an interface name";
             return false;
         }
         o->network = text;
         return true;
     },
     nullptr},
    {"--seconds", 0, "N", kUpdateOnly, "with --all: browse for at most N seconds (default 5)",
     [](const std::string& text, UnitCommandOptions* o, std::string* error) {
         unsigned long number = 0;
         if (!ParseBounded(text, 1, kMaxBrowseSeconds, &number)) {
             *error = "--seconds takes a number from 1 to " + std::to_string(kMaxBrowseSeconds);
             return false;
         }
         o->browseSeconds = static_cast<unsigned>(number);
         return true;
     },
     nullptr},
    {"--full-browse", 0, nullptr, kUpdateOnly,
     "with --all: browse the N seconds even when all answers are in",
     [](const std::string&, UnitCommandOptions* o, std::string*) { return o->fullBrowse = true; },
     nullptr},
    {"--dry-run", 0, nullptr, kUpdateOnly, "with --all: print the plan and stop",
     [](const std::string&, UnitCommandOptions* o, std::string*) { return o->dryRun = true; },
     nullptr},
    {"--ddm", 0, "HOST[:PORT]|auto", kEveryUnitCommand,
     "in a managed Dante domain: log in to its Domain Manager (with\n--user and --domain; password "
     "from REFLASHER_DDM_PASSWORD or\nasked without echo) and reach the units through it; update\n"
     "--all plans the domain's units as discover --ddm lists them",
     [](const std::string& text, UnitCommandOptions* o, std::string* error) {
         // The domain options are checked together later, by CheckDomainJoinOptions in
         // CheckTogether.
         return TakeDomainOption("--ddm", text, o, error);
     },
     // The three domain options go on together.
     [](const UnitCommandOptions& o, const std::string&, std::vector<std::string>* args) {
         AppendDomainJoinArguments(o.domain, args);
     }},
    {"--user", 0, "NAME", kEveryUnitCommand, "with --ddm: the Domain Manager user",
     [](const std::string& text, UnitCommandOptions* o, std::string* error) {
         // No handOn of its own: the --ddm row passes all three domain options on.
         return TakeDomainOption("--user", text, o, error);
     },
     nullptr},
    {"--domain", 0, "NAME", kEveryUnitCommand, "with --ddm: the domain the units are in",
     [](const std::string& text, UnitCommandOptions* o, std::string* error) {
         return TakeDomainOption("--domain", text, o, error);
     },
     nullptr},
};

// The names in the form the library takes, for example "-y,--yes" for a switch with a short name,
// or just the long flag.
std::string LibraryNames(const UnitOption& option) {
    std::string names = option.flag;
    if (option.shortName) names = std::string("-") + option.shortName + "," + names;
    return names;
}

// The checks across options, once each option's value is read.
bool CheckTogether(UnitCommand command, UnitCommandOptions* options, std::string* error) {
    const bool update = command == UnitCommand::Update;
    // Domain options are checked first, so their error wins over every other conflict.
    if (!CheckDomainJoinOptions(options->domain, error)) return false;
    // An update that neither programs nor restores the defaults would change nothing and
    // still be reported as done.
    if (update && options->noFirmware && !options->factoryDefaults) {
        *error = "--no-firmware leaves nothing to do without --factory-defaults";
        return false;
    }
    // These options only shape the --all browse, so without --all any of them is refused.
    // --seconds given with exactly kDefaultBrowseSeconds cannot be told apart from its absence and
    // passes.
    const bool planOption = !options->network.empty() || options->dryRun || options->fullBrowse ||
                            options->browseSeconds != kDefaultBrowseSeconds;
    // With --all the checks end here, so the rules on device count below never apply to it.
    if (options->all) {
        if (!options->devices.empty()) {
            *error = "update takes either --all or --device, not both";
            return false;
        }
        // When both are given, the message names --checked.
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
    // Only update accepts several devices.
    if (!update && options->devices.size() > 1) {
        *error = std::string(UnitCommandName(command)) + " takes one --device";
        return false;
    }
    return true;
}

// The help lines of the options `commands` take, each "    --flag VALUE   what it does".
std::string OptionLines(unsigned commands, bool sayWhich) {
    // Help text starts at column 27. A head that would leave less than one space before it ends
    // its line, and the text starts on the next line at the column.
    constexpr std::size_t kColumn = 27;
    std::string lines;
    for (const UnitOption& option : kUnitOptions) {
        if (!option.help || (option.commands & commands) == 0) continue;
        std::string head = "    ";
        if (option.shortName) head += std::string("-") + option.shortName + ", ";
        head += option.flag;
        if (option.value) head += std::string(" ") + option.value;
        std::string help = option.help;
        // Besides every command and update only, the table uses one other set, kRestarting, which
        // this labels "(update, exit-bootload)".
        if (sayWhich && option.commands != kEveryUnitCommand)
            help += option.commands == kUpdateOnly ? " (update)" : " (update, exit-bootload)";
        head += head.size() + 1 < kColumn ? std::string(kColumn - head.size(), ' ')
                                          : "\n" + std::string(kColumn, ' ');
        // Each embedded newline continues at the column. For "a\nb" the loop prints "a", then "b",
        // then stops when start reaches 4. A help ending in a newline adds an empty indented line.
        for (std::size_t start = 0; start <= help.size();) {
            std::size_t end = help.find('\n', start);
            if (end == std::string::npos) end = help.size();
            lines += (start == 0 ? head : std::string(kColumn, ' ')) +
                     help.substr(start, end - start) + "\n";
            start = end + 1;
        }
    }
    return lines;
}

}  // namespace

UnitCommandParse ParseUnitCommandWords(UnitCommand command, const std::vector<std::string>& args,
                                       UnitCommandOptions* options, std::string* error) {
    *options = UnitCommandOptions{};
    options->command = command;
    // The error must start empty because TakeDomainOption judges success by it.
    error->clear();
    CLI::App app;
    std::vector<std::pair<const UnitOption*, CLI::Option*>> given;
    for (const UnitOption& option : kUnitOptions) {
        // Options the command does not take are never registered, so the library itself refuses
        // them.
        if ((option.commands & Bit(command)) == 0) continue;
        // A valued option takes one value per occurrence and keeps every occurrence, so each
        // repeated --device reaches take. A switch is handled once, with an empty value, however
        // often it appears.
        CLI::Option* read = option.value
                                ? app.add_option(LibraryNames(option))
                                      ->expected(1)
                                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                                : app.add_flag(LibraryNames(option));
        given.emplace_back(&option, read);
    }
    // Help and refusal return before any take runs, so the options then hold only their defaults
    // and the command.
    switch (ReadCommandWords(app, UnitCommandName(command), args, error)) {
        case CommandWords::Help:
            return UnitCommandParse::Help;
        case CommandWords::Refused:
            return UnitCommandParse::Refused;
        case CommandWords::Read:
            break;
    }
    for (const auto& [option, read] : given) {
        if (read->count() == 0) continue;
        const std::vector<std::string> values =
            option->value ? read->results() : std::vector<std::string>{""};
        for (const std::string& value : values)
            if (!option->take(value, options, error)) return UnitCommandParse::Refused;
    }
    // Cross-option checks run only after every value is read, since they compare fields set by
    // different rows.
    return CheckTogether(command, options, error) ? UnitCommandParse::Read
                                                  : UnitCommandParse::Refused;
}

bool ParseUnitCommand(UnitCommand command, const std::vector<std::string>& args,
                      UnitCommandOptions* options, std::string* error) {
    const UnitCommandParse parse = ParseUnitCommandWords(command, args, options, error);
    // A help request becomes an error for callers that accept only a run.
    if (parse == UnitCommandParse::Help) *error = "--help asks for the help, not a run";
    return parse == UnitCommandParse::Read;
}

std::vector<std::string> ChildArguments(const UnitCommandOptions& options,
                                        const std::string& device) {
    // The command word comes first, then each row's arguments in table order. Rows without handOn,
    // or not taken by the command, add nothing.
    std::vector<std::string> args = {UnitCommandName(options.command)};
    for (const UnitOption& option : kUnitOptions)
        if (option.handOn && (option.commands & Bit(options.command)) != 0)
            option.handOn(options, device, &args);
    return args;
}

// Returns the first entry whose name matches exactly, or -1 when the device has no lock.
int LockFdOf(const UnitCommandOptions& options, const std::string& device) {
    for (const auto& [name, fd] : options.lockFds)
        if (name == device) return fd;
    return -1;
}

std::string UnitCommandHelp(UnitCommand command) {
    std::string help = std::string("Usage: reflasher-cli ") + UnitCommandName(command) +
                       (command == UnitCommand::Update ? " (--device NAME ... | --all) [options]\n"
                                                       : " --device NAME [options]\n");
    // One command's help carries no labels, because the set of options shown is already that
    // command's.
    help += "\nOptions:\n" + OptionLines(Bit(command), false) +
            "    -h, --help             this help\n";
    return help;
}

std::string UnitCommandUsage() {
    // The option lines are appended from the table with labels, so the reader sees which options
    // only update, or update and exit-bootload, take.
    return "  query --device NAME                         the unit's mode and versions\n"
           "  enter-bootload --device NAME                restart the unit into its bootloader\n"
           "  exit-bootload --device NAME                 start the unit's application\n"
           "  update --device NAME [--device NAME ...]    program the release into the units\n"
           "    each unit is queried first and compared with the release: a unit at the\n"
           "    release's version is left alone unless --include-same, a unit running a newer\n"
           "    version is not downgraded unless --force-older (also with --yes); a unit with\n"
           "    no application, or one that does not answer, is updated; --no-firmware is not\n"
           "    checked (it programs no image) and goes only with --factory-defaults\n"
           "  update --all [--network NAME] [--seconds N] [--full-browse] [--dry-run]\n"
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
           "  options of query, enter-bootload, exit-bootload and update (COMMAND --help\n"
           "  shows one command's):\n" +
           OptionLines(kEveryUnitCommand, true) +
           "  exit codes: 0 success, 1 not run (declined, or no runtime), 2 usage, 3 no response,\n"
           "    4 wrong response, 5 update failed, 6 enter or exit bootload failed,\n"
           "    7 interrupted (Ctrl+C, SIGTERM, SIGHUP or a closed output stopped the unit's\n"
           "    operation part-way; a line says what the unit may be left in: after an update,\n"
           "    run it again), 8 skipped (the version guard held every unit back); for several\n"
           "    units the highest of those that ran\n";
}
