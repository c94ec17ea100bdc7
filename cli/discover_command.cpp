#include "cli/discover_command.h"

#include <jansson.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "bootloader/sequence/sequence_state.h"
#include "cli/cli_options.h"
#include "cli/device_runner.h"
#include "cli/exit_codes.h"
#include "common/log.h"
#include "common/text_conversion.h"
#include "dante/runtime/dante_runtime.h"
#include "discovery/browse/browse_log.h"
#include "discovery/dnssd/dnssd.h"
#include "discovery/units/unit_browser.h"
#include "discovery/units/unit_list.h"
#include "messages/message_queue.h"
#include "messages/window_message_ids.h"
#include "package/build_package.h"

namespace {

constexpr unsigned kMaxSeconds = 600;

struct DiscoverArgs {
    std::string network;
    unsigned seconds = 5;
    bool json = false;
    bool verbose = false;
    bool versions = false;
    std::uint16_t conmonPort = kDefaultConMonPort;
};

bool ParseArgs(int argc, char** argv, DiscoverArgs* args, std::ostream& err) {
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--network") == 0 && i + 1 < argc) {
            args->network = argv[++i];
        } else if (std::strcmp(arg, "--seconds") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || n == 0 || n > kMaxSeconds) {
                err << "reflasher-cli: --seconds needs a number from 1 to " << kMaxSeconds << "\n";
                return false;
            }
            args->seconds = static_cast<unsigned>(n);
        } else if (std::strcmp(arg, "--json") == 0) {
            args->json = true;
        } else if (std::strcmp(arg, "--versions") == 0) {
            args->versions = true;
        } else if (std::strcmp(arg, "--conmon-port") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long port = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || port == 0 || port > 0xFFFF) {
                err << "reflasher-cli: bad ConMon port '" << argv[i] << "'\n";
                return false;
            }
            args->conmonPort = static_cast<std::uint16_t>(port);
        } else if (std::strcmp(arg, "--verbose") == 0) {
            args->verbose = true;
        } else {
            err << "reflasher-cli: unexpected argument '" << arg << "'\n"
                << "usage: reflasher-cli " << DiscoverCommandUsage();
            return false;
        }
    }
    return true;
}

// The maker's id as text when it is printable, else as hex digits.
std::string IdText(std::uint64_t id) {
    std::string text;
    bool printable = true;
    for (int shift = 56; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((id >> shift) & 0xFF);
        if (c == 0) continue;
        printable = printable && c > 0x20 && c < 0x7F;
        text += c;
    }
    if (printable) return text;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(id));
    return hex;
}

json_t* TextOrNull(const std::string& text) {
    return text.empty() ? json_null() : json_string(text.c_str());
}

// `versions`: the query's result, when one ran.
void PrintUnit(const UnitRecord& unit, const DeviceResult* versions, bool json, std::ostream& out) {
    const std::string name = ToUtf8(unit.name);
    if (!json) {
        out << name;
        if (versions != nullptr && versions->haveUnit)
            out << "  mode " << versions->mode << "  bootloader "
                << (versions->bootloaderVersion.empty() ? "-" : versions->bootloaderVersion)
                << "  application " << versions->applicationVersion;
        else if (versions != nullptr)
            out << "  " << versions->message;
        out << "\n";
        return;
    }
    json_t* object = json_object();
    json_object_set_new(object, "device", json_string(name.c_str()));
    json_object_set_new(object, "manufacturer", json_string(IdText(unit.manufacturer).c_str()));
    json_object_set_new(object, "model", json_integer(static_cast<json_int_t>(unit.model)));
    if (versions != nullptr) {
        const bool have = versions->haveUnit;
        json_object_set_new(object, "mode",
                            have ? json_string(versions->mode.c_str()) : json_null());
        json_object_set_new(object, "bootloader_version",
                            have ? TextOrNull(versions->bootloaderVersion) : json_null());
        json_object_set_new(object, "application_version",
                            have ? TextOrNull(versions->applicationVersion) : json_null());
        if (!have) json_object_set_new(object, "message", json_string(versions->message.c_str()));
    }
    char* line = json_dumps(object, JSON_COMPACT | JSON_PRESERVE_ORDER);
    if (line != nullptr) out << line << "\n";
    std::free(line);
    json_decref(object);
}

void LogToStderr(const char* line) {
    std::fputs(line, stderr);
}

}  // namespace

const char* DiscoverCommandUsage() {
    return "discover [--network NAME] [--seconds N] [--json] [--versions [--conmon-port P]] "
           "[--verbose]\n";
}

int RunDiscoverCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    DiscoverArgs args;
    if (!ParseArgs(argc, argv, &args, err)) return kExitUsage;
    SetLogLevel(args.verbose ? LogLevel::Debug : LogLevel::Error);
    if (args.verbose) db_browse_set_log_sink(LogToStderr);

    if (startDante() != 1) {
        err << "reflasher-cli: the Dante side could not start: nothing was browsed\n";
        return kExitCancelled;
    }
    auto queue = std::make_shared<MessageQueue>();
    UnitList units;
    UnitBrowseOutcome outcome;
    int status = 0;
    {
        ScopedWindow window(queue);
        std::atomic<int> stop{0};
        status = run_unit_browse(args.network, report_unit, window.handle(), kUnitBrowseLockWaitMs,
                                 &stop, &outcome, static_cast<std::int64_t>(args.seconds) * 1000);
        while (auto message = queue->next(std::chrono::milliseconds(0)))
            if (message->id == UM_UNIT_FOUND) units.accept(message->payload.take<UnitRecord>());
    }
    // The units' versions are asked after the browse, which held the Dante side until it ended.
    std::vector<DeviceResult> versions;
    if (args.versions && status == 0) {
        InitSequenceFlags(LoadBuildPackage());
        for (const auto& unit : units.units()) {
            UnitCommandOptions query;
            query.command = UnitCommand::Query;
            query.conmonPort = args.conmonPort;
            query.verbose = args.verbose;
            query.devices = {ToUtf8(unit->name)};
            versions.push_back(
                RunOnDevice(query, query.devices.front(), {}, args.verbose ? &err : nullptr));
        }
    }
    stopDante();

    if (!outcome.lockObtained) {
        err << "reflasher-cli: the Dante side stayed busy: nothing was browsed\n";
        return kExitCancelled;
    }
    if (outcome.refused) {
        if (!args.network.empty())
            err << "reflasher-cli: no network interface is named '" << args.network
                << "', and no Dante Domain Manager is in use: nothing was browsed\n";
        else
            err << "reflasher-cli: no network chosen (--network NAME) and no Dante Domain "
                   "Manager in use: nothing was browsed\n";
        return kExitCancelled;
    }
    if (outcome.dnssdError == kDNSServiceErr_ServiceNotRunning) {
        err << "reflasher-cli: the system's DNS-SD service is not running (start avahi-daemon)\n";
        return kExitCancelled;
    }
    if (status != 0) {
        err << "reflasher-cli: browsing failed: " << SdkErrorName(static_cast<SdkError>(status))
            << "\n";
        return kExitCancelled;
    }
    for (std::size_t i = 0; i < units.size(); ++i)
        PrintUnit(*units.units()[i], i < versions.size() ? &versions[i] : nullptr, args.json, out);
    if (units.size() == 0) {
        if (!args.json) err << "reflasher-cli: no unit of this model answered\n";
        return kExitNoResponse;
    }
    return kExitSuccess;
}
