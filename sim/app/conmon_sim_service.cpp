// The local ConMon service of the simulator, with the units it hosts and its fault options.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "sim/app/sim_service.h"
#include "sim/conmon/conmon_service.h"
#include "sim/unit/simulated_unit.h"

namespace {

bool ParseNumber(const std::string& text, std::uint32_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (*end != 0 || value > 0xFFFFFFFFul) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

struct UnitSpec {
    std::string name;
    UnitMode mode;
    UnitConfig config;
    UnitFaults faults;
    std::string imageOut;  // where the programmed records go when the simulator stops
    std::shared_ptr<SimulatedUnit> unit;
};

// The records a unit accepted since its last erase, as the release's image file holds them.
bool WriteProgrammedImage(const SimulatedUnit& unit, const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << unit.programmedImageHex();
    return static_cast<bool>(out.flush());
}

class ConMonSimService : public SimService {
  public:
    bool takeOption(const std::vector<std::string>& args, std::size_t& i,
                    std::string& error) override {
        const std::string& arg = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto number = [&](std::uint32_t& out, std::uint32_t max) {
            std::string text;
            if (!value(text)) return false;
            if (!ParseNumber(text, out) || out > max) error = arg + ": bad value '" + text + "'";
            return true;
        };
        std::uint32_t n = 0;
        std::string text;
        if (arg == "--unit") {
            if (!value(text)) return true;
            std::size_t colon = text.rfind(':');
            std::string mode = colon == std::string::npos ? "" : text.substr(colon + 1);
            std::string name = colon == std::string::npos ? "" : text.substr(0, colon);
            if (name.empty() || name.size() > 31 || (mode != "bootloader" && mode != "application"))
                error =
                    "--unit takes NAME:bootloader or NAME:application (names of at most 31 "
                    "characters)";
            else
                units_.push_back(
                    {name,
                     mode == "bootloader" ? UnitMode::Bootloader : UnitMode::Application,
                     {},
                     {},
                     {},
                     {}});
        } else if (arg.rfind("--unit-", 0) == 0) {
            // Settings of the unit named by the latest --unit.
            if (units_.empty()) {
                error = arg + " needs a --unit before it";
                return true;
            }
            UnitSpec& unit = units_.back();
            if (arg == "--unit-model") {
                if (value(text)) unit.config.modelName = text;
            } else if (arg == "--unit-model-after") {
                // N:TEXT, another model under the name after N ReadBootInfo answers.
                const std::size_t colon = value(text) ? text.find(':') : std::string::npos;
                if (colon == std::string::npos || !ParseNumber(text.substr(0, colon), n) || n == 0)
                    error = "--unit-model-after takes N:MODEL with N from 1";
                unit.config.laterModelAfter = n;
                unit.config.laterModelName =
                    colon == std::string::npos ? "" : text.substr(colon + 1);
            } else if (arg == "--unit-restart-ms") {
                if (number(n, 600000)) unit.config.leaveBootloadDelayMs = n;
            } else if (arg == "--unit-erase-ms") {
                if (number(n, 600000)) unit.config.eraseDurationMs = n;
            } else if (arg == "--unit-app-version" || arg == "--unit-programmed-version") {
                // MAJOR.MINOR, or "none" for a unit without an application.
                if (value(text)) {
                    std::uint32_t major = 0, minor = 0;
                    const std::size_t dot = text.find('.');
                    std::uint32_t version = kNoApplication;
                    if (text != "none" &&
                        (dot == std::string::npos || !ParseNumber(text.substr(0, dot), major) ||
                         !ParseNumber(text.substr(dot + 1), minor) || major > 0xFFFF ||
                         minor > 0xFFFF))
                        error = arg + " takes MAJOR.MINOR or none";
                    else if (text != "none")
                        version = major << 16 | minor;
                    (arg == "--unit-app-version" ? unit.config.applicationVersion
                                                 : unit.config.programmedVersion) = version;
                }
            } else if (arg == "--unit-silent") {
                unit.faults.silent = true;
            } else if (arg == "--unit-stop-after-block") {
                if (number(n, 0xFFFFFFFE)) unit.faults.stopAfterBlock = n;
            } else if (arg == "--unit-image-out") {
                if (value(text)) unit.imageOut = text;
            } else {
                return false;
            }
        } else if (arg == "--conmon-port") {
            if (number(n, 0xFFFF)) options_.port = static_cast<std::uint16_t>(n);
        } else if (arg == "--conmon-version") {
            if (number(n, 0x1FFF) && error.empty()) {
                if (n < 0x1000) error = "--conmon-version must lie between 0x1000 and 0x1FFF";
                options_.version = static_cast<std::uint16_t>(n);
            }
        } else if (arg == "--computer-name") {
            if (value(text)) options_.computerName = text;
        } else if (arg == "--named-events") {
            options_.namedEvents = true;
        } else if (arg == "--silent") {
            faults_.silent = true;
        } else if (arg == "--reject-connect") {
            faults_.rejectConnect = true;
        } else if (arg == "--drop-answers") {
            if (i + 1 < args.size() && args[i + 1] == "all") {
                ++i;
                faults_.dropAnswers = kAlwaysDrop;
            } else if (number(n, 0xFFFFFFFE)) {
                faults_.dropAnswers = n;
            }
        } else if (arg == "--drop-acceptances") {
            if (number(n, 0xFFFFFFFF)) faults_.dropAcceptances = n;
        } else if (arg == "--drop-acceptance-every") {
            if (number(n, 0xFFFFFFFF)) faults_.dropAcceptanceEvery = n;
        } else if (arg == "--delay-answers") {
            if (number(n, 600000)) faults_.answerDelayMs = n;
        } else if (arg == "--malformed-every") {
            if (number(n, 0xFFFFFFFF)) faults_.malformedEvery = n;
        } else if (arg == "--restart-down") {
            if (number(n, 600000)) restartDownMs_ = n;
        } else if (arg == "--quiet") {
            options_.log = false;
        } else {
            return false;
        }
        return true;
    }

    std::string usage() const override {
        return "  --unit NAME:bootloader|application  host a simulated unit (repeatable)\n"
               "  --unit-model TEXT        the model name the latest --unit reports (default "
               "TKM-1)\n"
               "  --unit-model-after N:TEXT  the latest --unit gives model TEXT from its "
               "(N+1)-th\n"
               "                           ReadBootInfo answer on (another unit took its name)\n"
               "  --unit-restart-ms MS     the latest --unit answers nothing for MS after leaving "
               "its\n"
               "                           bootloader, while its application starts (default 0)\n"
               "  --unit-erase-ms MS       the latest --unit answers an erase MS late (a slow "
               "unit;\n"
               "                           a repeated erase is answered when the first is done)\n"
               "  --unit-app-version V     the latest --unit's application version, MAJOR.MINOR "
               "or\n"
               "                           none (default 1.0)\n"
               "  --unit-programmed-version V  the version it reports after programming (the\n"
               "                               release's)\n"
               "  --unit-silent            the latest --unit answers nothing\n"
               "  --unit-stop-after-block N  the latest --unit falls silent after accepting block "
               "N\n"
               "  --unit-image-out FILE    on stop, write the records the latest --unit accepted\n"
               "                           as Intel HEX lines to FILE\n"
               "  --conmon-port N          local ConMon service port (default " +
               std::to_string(kSimConMonPort) +
               ", 0: any free port)\n"
               "  --conmon-version V       newest protocol version the service speaks (e.g. "
               "0x1300)\n"
               "  --computer-name NAME     the computer's Dante device name\n"
               "  --named-events           unit answers as Named Channel Messages\n"
               "  --silent                 take every datagram, answer nothing\n"
               "  --reject-connect         answer every Connect with status Invalid size\n"
               "  --drop-answers N|all     drop the next N unit answers\n"
               "  --drop-acceptances N     deliver but never accept N scattered sends\n"
               "  --drop-acceptance-every K  which sends lose their acceptance: every K-th "
               "(default 7)\n"
               "  --delay-answers MS       delay every unit answer\n"
               "  --malformed-every N      a malformed datagram before every N-th unit answer\n"
               "  --restart-down MS        how long a restart (SIGHUP) keeps the service away "
               "(default 2000)\n"
               "  --quiet                  do not log datagrams\n";
    }

    bool start(std::string& error) override {
        service_ = std::make_unique<ConMonService>(options_);
        service_->setFaults(faults_);
        for (std::size_t i = 0; i < units_.size(); ++i) {
            UnitConfig config = units_[i].config;
            config.startMode = units_[i].mode;
            auto unit = std::make_shared<SimulatedUnit>(config);
            unit->setFaults(units_[i].faults);
            unit->setRestartHook([this, name = units_[i].name](UnitMode into, std::uint32_t away) {
                if (tellUnitRestarted) tellUnitRestarted(name, into, away);
            });
            units_[i].unit = unit;
            DeviceIdentity identity{
                {0x00, 0x1D, 0xC1, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(i + 1)},
                static_cast<std::uint16_t>(0x0A00 + i)};
            service_->addUnit(units_[i].name, identity, unit);
            if (tellUnitHosted) tellUnitHosted(units_[i].name, identity, unit);
        }
        int err = 0;
        if (!service_->start(&err)) {
            error = "cannot listen on 127.0.0.1:" + std::to_string(options_.port) + ": " +
                    std::strerror(err);
            return false;
        }
        std::printf("reflasher-sim: local ConMon service on 127.0.0.1:%u, %zu unit(s)\n",
                    service_->port(), units_.size());
        for (const auto& u : units_)
            std::printf("reflasher-sim: unit %s in its %s\n", u.name.c_str(),
                        u.mode == UnitMode::Bootloader ? "bootloader" : "application");
        std::fflush(stdout);
        return true;
    }

    void stop() override {
        if (service_) service_->stop();
        if (service_ && service_->stats().acceptancesDropped != 0)
            std::printf("reflasher-sim: %u acceptance(s) dropped\n",
                        service_->stats().acceptancesDropped);
        // What each unit went through, for whoever ran the simulator.
        for (const UnitSpec& entry : units_) {
            if (!entry.unit) continue;
            const SimulatedUnit::Stats stats = entry.unit->stats();
            std::printf(
                "reflasher-sim: unit %s: %u erase(s), %u block(s), %zu record(s), %s, "
                "%u factory default(s), %u exit(s) from the bootloader, %u interleaving(s)\n",
                entry.name.c_str(), stats.erases, stats.blocksAccepted,
                entry.unit->programmedRecordCount(),
                entry.unit->programmingComplete() ? "programming complete"
                                                  : "programming incomplete",
                stats.factoryDefaults, stats.leaveBootloads, stats.interleavings);
            if (!entry.imageOut.empty() && !WriteProgrammedImage(*entry.unit, entry.imageOut))
                std::fprintf(stderr, "reflasher-sim: cannot write %s\n", entry.imageOut.c_str());
        }
        std::fflush(stdout);
    }

    void restart() override {
        if (!service_) return;
        // Said once the service is away, so that a reader of the line finds it so.
        service_->restart(restartDownMs_);
        std::printf("reflasher-sim: local ConMon service restarting, away for %u ms\n",
                    restartDownMs_);
        std::fflush(stdout);
    }

    ConMonSimService() { options_.log = true; }

  private:
    ConMonServiceOptions options_ = [] {
        ConMonServiceOptions options;
        options.port = kSimConMonPort;
        return options;
    }();
    ConMonServiceFaults faults_;
    std::vector<UnitSpec> units_;
    std::uint32_t restartDownMs_ = 2000;
    std::unique_ptr<ConMonService> service_;
};

}  // namespace

std::unique_ptr<SimService> MakeConMonSimService() {
    return std::make_unique<ConMonSimService>();
}
