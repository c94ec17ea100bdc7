/*
 * Browses the network for units of this build's model and prints each one as a text line or as one
 * JSON object per line. ParseArgs checks the words, RunDiscoverCommand prepares the domain
 * password, loads the build package and hands BrowseUnits a callback that, with --versions,
 * queries each unit of this model through RunOnDevice. The results are kept in browse order, so
 * the printing loop pairs them with the units by position. PrintUnit compares a queried unit's
 * application version with the release's.
 */
#include "cli/discover_command.h"

#include <jansson.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bootloader/sequence/sequence_state.h"
#include "cli/cli_options.h"
#include "cli/command_words.h"
#include "cli/device_runner.h"
#include "cli/domain_join.h"
#include "cli/exit_codes.h"
#include "cli/json_events.h"
#include "cli/unit_browse_run.h"
#include "cli/unit_check.h"
#include "common/log.h"
#include "fronts/version_guard.h"
#include "history/history_entry.h"
#include "package/build_package.h"

namespace {

// Upper bound for --seconds; the same limit is named in the refusal message.
constexpr unsigned kMaxSeconds = 600;

struct DiscoverArgs {
    std::string network;
    unsigned seconds = 5;
    bool fullBrowse = false;  // browse all `seconds` even when the answers are in sooner
    bool json = false;
    bool verbose = false;
    bool versions = false;
    std::uint16_t conmonPort = kDefaultConMonPort;
    DomainJoinOptions domain;  // browse a managed domain through its Domain Manager
};

// -1 to go on, otherwise the exit code: 0 with the help printed, 2 with the reason the words
// are refused.
int ParseArgs(int argc, char** argv, DiscoverArgs* args, std::ostream& out, std::ostream& err) {
    CLI::App app;
    std::string seconds;
    std::string port;
    // Each domain option is kept as a flag and its value, so a given one can be handed to
    // TakeDomainJoinOption as the two words it would have been on the command line.
    std::vector<std::pair<const char*, std::string>> domain = {
        {"--ddm", ""}, {"--user", ""}, {"--domain", ""}};
    // A repeated option keeps its last value.
    constexpr auto kLast = CLI::MultiOptionPolicy::TakeLast;
    app.add_option("--network", args->network)->multi_option_policy(kLast);
    app.add_option("--seconds", seconds)->multi_option_policy(kLast);
    app.add_option("--conmon-port", port)->multi_option_policy(kLast);
    app.add_flag("--full-browse", args->fullBrowse);
    app.add_flag("--json", args->json);
    app.add_flag("--versions", args->versions);
    app.add_flag("--verbose", args->verbose);
    std::vector<CLI::Option*> domainOptions;
    for (auto& [flag, value] : domain)
        domainOptions.push_back(app.add_option(flag, value)->multi_option_policy(kLast));
    std::string error;
    // The words after the first two of argv are read, so argc must be at least 2.
    switch (ReadCommandWords(app, "discover", std::vector<std::string>(argv + 2, argv + argc),
                             &error)) {
        case CommandWords::Help:
            out << "Usage: reflasher-cli " << DiscoverCommandUsage()
                << "\nFinds the units of this model (exit 0 found, 3 none, 1 nothing browsed, 2 "
                   "usage).\n";
            return kExitSuccess;
        case CommandWords::Refused:
            err << "reflasher-cli: " << PrintableText(error)
                << " (see reflasher-cli discover --help)\n";
            return kExitUsage;
        case CommandWords::Read:
            break;
    }
    // Empty means --seconds was not given, and the default of 5 stays.
    if (!seconds.empty()) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(seconds.c_str(), &end, 10);
        // The whole text must be a number from 1 to 600: "10s" stops at 's' and is refused.
        // strtoul accepts a leading minus and negates the value, so a leading '-' is refused by
        // its first character.
        if (*end != '\0' || n == 0 || n > kMaxSeconds || seconds[0] == '-') {
            err << "reflasher-cli: --seconds needs a number from 1 to " << kMaxSeconds << "\n";
            return kExitUsage;
        }
        args->seconds = static_cast<unsigned>(n);
    }
    if (!port.empty()) {
        char* end = nullptr;
        const unsigned long number = std::strtoul(port.c_str(), &end, 10);
        // The same checks for the port, from 1 to 65535; "0x50" stops at the 'x' and is refused.
        if (*end != '\0' || number == 0 || number > 0xFFFF || port[0] == '-') {
            err << "reflasher-cli: bad ConMon port '" << port << "'\n";
            return kExitUsage;
        }
        args->conmonPort = static_cast<std::uint16_t>(number);
    }
    // Only the domain options actually given are passed on, one at a time, and the first error
    // ends the parse.
    for (std::size_t k = 0; k < domain.size(); ++k) {
        if (domainOptions[k]->count() == 0) continue;
        const std::vector<std::string> words = {domain[k].first, domain[k].second};
        std::size_t at = 0;
        TakeDomainJoinOption(words, at, &args->domain, &error);
        if (!error.empty()) {
            err << "reflasher-cli: " << PrintableText(error) << "\n";
            return kExitUsage;
        }
    }
    // Once each option is read, the domain options are checked together.
    if (!CheckDomainJoinOptions(args->domain, &error)) {
        err << "reflasher-cli: " << PrintableText(error) << "\n";
        return kExitUsage;
    }
    return -1;
}

// An empty text goes out as JSON null, not as an empty string.
json_t* TextOrNull(const std::string& text) {
    return text.empty() ? json_null() : json_string(text.c_str());
}

// `versions`: the query's result, when one ran; `release`: the release's version text. Names
// and texts from the network are printed with their control characters escaped.
void PrintUnit(const BrowsedUnit& unit, const DeviceResult* versions, const std::string& release,
               bool json, std::ostream& out) {
    const std::string name = PrintableText(unit.name);
    // When another model answers under the name, the comparison is Unknown whatever versions were
    // read.
    const bool otherModel = versions != nullptr && versions->identityRead && !versions->thisModel;
    const char* compared = nullptr;
    if (otherModel) {
        compared = VersionOrderName(VersionOrder::Unknown);
    } else if (versions != nullptr) {
        // A query that found no unit is judged as "not found" with the application "Not found", so
        // a comparison name is still produced.
        const CheckedUnit judged =
            JudgeUnit(unit.name, versions->haveUnit ? versions->mode : "not found",
                      versions->haveUnit ? versions->applicationVersion : "Not found", release, {});
        compared = VersionOrderName(judged.order);
    }
    if (!json) {
        out << name;
        // With a query's unit data the line gives mode, versions and comparison, with "-" for no
        // bootloader version and "?" for no release version; without it, the query's message.
        if (versions != nullptr && versions->haveUnit)
            out << "  mode " << versions->mode << "  bootloader "
                << (versions->bootloaderVersion.empty() ? "-" : versions->bootloaderVersion)
                << "  application " << versions->applicationVersion << "  release "
                << (release.empty() ? "?" : release) << "  " << compared;
        else if (versions != nullptr)
            out << "  " << PrintableText(versions->message);
        // The model text was made printable when the identity was set.
        if (otherModel) out << "  another model answers: \"" << versions->model << '"';
        out << "\n";
        return;
    }
    json_t* object = json_object();
    json_object_set_new(object, "event", json_string("unit"));
    json_object_set_new(object, "schema", json_integer(kJsonSchemaVersion));
    // The name as the network gave it: jansson escapes control characters; a name that is not
    // UTF-8 goes out with its bad bytes escaped.
    json_object_set_new(object, "device",
                        json_string((IsValidUtf8(unit.name) ? unit.name : name).c_str()));
    json_object_set_new(object, "manufacturer",
                        json_string(MakerIdText(unit.manufacturer).c_str()));
    json_object_set_new(object, "model", json_integer(static_cast<json_int_t>(unit.model)));
    // Every member is there on every line; what no query found (or none was asked) is null.
    const bool have = versions != nullptr && versions->haveUnit;
    json_object_set_new(object, "mode", have ? TextOrNull(JsonMode(versions->mode)) : json_null());
    json_object_set_new(object, "bootloader_version",
                        have ? TextOrNull(JsonVersion(versions->bootloaderVersion)) : json_null());
    json_object_set_new(object, "application_version",
                        have ? TextOrNull(JsonVersion(versions->applicationVersion)) : json_null());
    json_object_set_new(object, "release_version", TextOrNull(JsonVersion(release)));
    // Null unless there is unit data or another model answered, the two cases where a comparison
    // is meant.
    json_object_set_new(object, "compared",
                        have || otherModel ? json_string(compared) : json_null());
    const bool identity = versions != nullptr && versions->identityRead;
    json_object_set_new(object, "unit_model",
                        identity ? json_string(versions->model.c_str()) : json_null());
    json_object_set_new(object, "this_model",
                        identity ? json_boolean(versions->thisModel) : json_null());
    // The message goes out only for a query that ran and gave no unit data.
    json_object_set_new(
        object, "message",
        versions != nullptr && !have ? json_string(versions->message.c_str()) : json_null());
    // JSON_ENSURE_ASCII escapes every non-ASCII character, and JSON_PRESERVE_ORDER keeps the
    // members in the order set. A failed dump gives null, and the line is skipped.
    char* line = json_dumps(object, JSON_COMPACT | JSON_PRESERVE_ORDER | JSON_ENSURE_ASCII);
    if (line != nullptr) out << line << "\n";
    std::free(line);
    // The values were added with the _set_new calls, which take over their references, so one
    // decref frees the whole object.
    json_decref(object);
}

}  // namespace

const char* DiscoverCommandUsage() {
    return "discover [--network NAME] [--seconds N] [--full-browse] [--json] "
           "[--versions [--conmon-port P]]\n"
           "           [--verbose] [--ddm HOST[:PORT]|auto --user NAME --domain NAME]\n"
           "    browses for at most N seconds (default 5), ending once the DNS-SD service's\n"
           "    first answers are in and no unit came for half a second; --full-browse\n"
           "    always browses the N seconds\n";
}

int RunDiscoverCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    DiscoverArgs args;
    // Only -1 goes on; help (0) and usage errors (2) return at once.
    if (const int exit = ParseArgs(argc, argv, &args, out, err); exit >= 0) return exit;
    std::string error;
    // The password is settled before any browse, so a missing one ends the command as a usage
    // error.
    if (!PrepareDomainPassword(args.domain, &error)) {
        err << "reflasher-cli: " << PrintableText(error) << "\n";
        return kExitUsage;
    }
    SetLogLevel(args.verbose ? LogLevel::Debug : LogLevel::Error);
    std::vector<BrowsedUnit> found;
    std::vector<DeviceResult> versions;
    // The package's image flag sets the sequence flags before any query, which RunOnDevice
    // requires.
    const bool hasImage = LoadBuildPackage();
    const std::string release = ReleaseVersionText(UnitProperties);
    const int status = BrowseUnits(
        args.network, args.seconds, args.fullBrowse, args.verbose, &found, err,
        [&] {
            // Without --versions the result list stays empty, and every unit is printed with no
            // query result.
            if (!args.versions) return;
            InitSequenceFlags(hasImage);
            for (const BrowsedUnit& unit : found) {
                // The same filter as the printing loop, so the n-th result belongs to the n-th
                // unit of this model.
                if (!unit.buildModel) continue;
                UnitCommandOptions query;
                query.command = UnitCommand::Query;
                query.conmonPort = args.conmonPort;
                query.verbose = args.verbose;
                query.devices = {unit.name};
                // No progress callback; the worker reports go to err only with --verbose.
                versions.push_back(
                    RunOnDevice(query, unit.name, {}, args.verbose ? &err : nullptr));
            }
        },
        JoinBeforeBrowse(args.domain, args.verbose, err));
    // A failed browse returns its own code, 1 by the usage text, before anything is printed.
    if (status != kExitSuccess) return status;
    std::size_t listed = 0;
    for (const BrowsedUnit& unit : found) {
        if (!unit.buildModel) continue;
        PrintUnit(unit, listed < versions.size() ? &versions[listed] : nullptr, release, args.json,
                  out);
        ++listed;
    }
    // None of this model answered: exit 3, with the text only outside JSON mode so that stdout
    // holds only JSON lines.
    if (listed == 0) {
        if (!args.json) err << "reflasher-cli: no unit of this model answered\n";
        return kExitNoResponse;
    }
    return kExitSuccess;
}
