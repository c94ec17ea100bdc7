#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/domain_join.h"
#include "fronts/site_plan_rules.h"

// The unit commands of reflasher-cli and their options.
enum class UnitCommand { Query, EnterBootload, ExitBootload, Update };

inline constexpr std::uint16_t kDefaultConMonPort = 8900;
// More units at once than this gain nothing on one updater host (each runs its own process and
// ConMon client) and only crowd the local service.
inline constexpr unsigned kMaxParallel = 32;
// The longest Dante device name a unit can be addressed by (fronts/site_plan_rules.h says why).
inline constexpr std::size_t kMaxDeviceNameBytes = kMaxDanteNameBytes;
// How long a unit that restarts after an update or an exit may take to answer again, unless
// --restart-wait says otherwise.
inline constexpr unsigned kDefaultRestartWaitSeconds = 30;
inline constexpr unsigned kMaxRestartWaitSeconds = 600;
// How long update --all browses for units, unless --seconds says otherwise.
inline constexpr unsigned kDefaultBrowseSeconds = 5;
inline constexpr unsigned kMaxBrowseSeconds = 600;

struct UnitCommandOptions {
    UnitCommand command = UnitCommand::Query;
    // UTF-8, in the order given; a name given again (in any letter case) names the same unit
    // and is kept once, as first spelt
    std::vector<std::string> devices;
    bool factoryDefaults = false;  // update: restore the factory defaults afterwards
    bool noFirmware = false;       // update: do not program the image
    bool enterBootload = false;    // update: restart the unit into its bootloader first
    unsigned parallel = 1;         // update: units at once
    // update, exit-bootload: how long the unit may take to answer after its restart
    unsigned restartWaitSeconds = kDefaultRestartWaitSeconds;
    std::uint16_t conmonPort = kDefaultConMonPort;
    bool json = false;     // one JSON object per line on standard output
    bool yes = false;      // update without asking
    bool verbose = false;  // ConMon log lines and every worker report on stderr
    // update: the version guard lets through units at the release's version / newer units
    bool includeSame = false;
    bool forceOlder = false;
    // update: the unit was already queried and let through by the guard (a fleet parent's
    // child): "MODE:APPLICATION" as the query found it, e.g. "bootloader:Not found". Not asked
    // again; the history records it as the unit's state before the update.
    bool checked = false;
    std::string checkedMode;
    std::string checkedApplication;
    // A fleet parent: the "MODE:APPLICATION" of each device, in the order of `devices`, passed
    // on to its children as --checked; and for each, whether it goes through the Enter
    // Bootload rounds first (a planned unit found in its application).
    std::vector<std::string> checkedStates;
    std::vector<bool> enterFirst;
    // A fleet parent: the descriptor of each device's lock (fronts/unit_lock.h) by device,
    // handed down to its child with --unit-lock-fd.
    std::vector<std::pair<std::string, int>> lockFds;
    // A fleet parent's child: the descriptor of the lock its parent holds for the device.
    int unitLockFd = -1;
    // update --all: every unit of the build's model found on `network` (browsed for at most
    // `browseSeconds`), planned by the version guard; --dry-run prints the plan only.
    bool all = false;
    std::string network;
    unsigned browseSeconds = kDefaultBrowseSeconds;
    bool fullBrowse = false;  // browse all `browseSeconds` even when the answers are in sooner
    bool dryRun = false;
    // In a managed Dante domain: reach the units through its Domain Manager.
    DomainJoinOptions domain;
};

// "query", "enter-bootload", "exit-bootload" and "update"; false for any other word.
bool UnitCommandFromName(const std::string& name, UnitCommand* command);
const char* UnitCommandName(UnitCommand command);

// What reading a unit command's words came to: options to run with, a request for the
// command's help, or a refusal (the reason in `error`).
enum class UnitCommandParse { Read, Help, Refused };

// Parses the arguments after the command word. Refused, with the reason in `error`, for an
// unknown option, a missing or bad value, no --device, several devices for a command that takes
// one, or an update-only option given to another command. update takes --all instead of
// --device; --network, --seconds and --dry-run go with --all only. -h or --help gives Help.
UnitCommandParse ParseUnitCommandWords(UnitCommand command, const std::vector<std::string>& args,
                                       UnitCommandOptions* options, std::string* error);
// The same, where a request for help is refused.
bool ParseUnitCommand(UnitCommand command, const std::vector<std::string>& args,
                      UnitCommandOptions* options, std::string* error);

// The command line of a child process that updates `device` alone on behalf of a fleet run:
// the same options, one device, JSON lines, no prompt (the parent asked once for all).
std::vector<std::string> ChildArguments(const UnitCommandOptions& options,
                                        const std::string& device);

// The descriptor of the lock a fleet parent holds for `device`; -1 when it holds none.
int LockFdOf(const UnitCommandOptions& options, const std::string& device);

// The unit commands' lines of the program's help, every option included.
std::string UnitCommandUsage();
// One command's help, "Usage: ..." first.
std::string UnitCommandHelp(UnitCommand command);
