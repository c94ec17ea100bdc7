// The local ConMon service of the simulator, with the units it hosts and its fault options.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <utility>

#include "sim/app/sim_service.h"
#include "sim/conmon/conmon_service.h"
#include "sim/unit/simulated_unit.h"

namespace {

// Reads decimal or 0x-hexadecimal text, and, because strtoul uses base 0 here, also leading-zero
// octal: "0x1300" gives 4864, "010" gives 8, and "08" is refused because parsing stops at the 8.
// Empty text, trailing characters and values beyond 32 bits return false and leave out untouched.
bool ParseNumber(const std::string& text, std::uint32_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (*end != 0 || value > 0xFFFFFFFFul) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// Holds the settings of one --unit, gathered while options are read. unit stays empty until
// start() builds the SimulatedUnit from config, mode and faults.
struct UnitToHost {
    std::string name;
    UnitMode mode = UnitMode::Bootloader;
    UnitConfig config;
    UnitFaults faults;
    std::string imageOut;  // where the programmed records go when the simulator stops
    std::shared_ptr<SimulatedUnit> unit;
};

// The records a unit accepted since its last erase, as the release's image file holds them.
bool WriteProgrammedImage(const SimulatedUnit& unit, const std::string& path) {
    // trunc replaces any earlier image at the path. The result is the stream's state after the
    // flush, so a file that failed to open or to be written gives false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << unit.programmedImageHex();
    return static_cast<bool>(out.flush());
}

// Collects its options into options_, faults_ and units_ while arguments are read. start() then
// turns them into one ConMonService with a SimulatedUnit per --unit, and stop() reports each
// unit's counts and writes the requested images. restart() only reaches a started service.
class ConMonSimService : public SimService {
  public:
    // The option callbacks capture this and write into members that start() reads later, so the
    // object must outlive argument reading. Each per-unit option acts on the last --unit seen, so
    // in "--unit A:bootloader --unit-silent --unit B:application" only A is silent.
    SimOptionGroup options() override {
        SimOptionGroup group;
        const auto add = [&group](const char* flag, const char* value, std::string help,
                                  std::function<void(const std::string&, std::string&)> take) {
            group.options.push_back({flag, value, std::move(help), std::move(take)});
        };
        // A number, decimal or 0x-hexadecimal, up to `max`, handed to `set`.
        const auto number = [](const char* flag, std::uint32_t max,
                               std::function<void(std::uint32_t)> set) {
            // Refuses text that ParseNumber cannot read or that exceeds max, naming the flag in
            // the error; set runs only on success.
            return [flag, max, set](const std::string& text, std::string& error) {
                std::uint32_t n = 0;
                if (!ParseNumber(text, n) || n > max)
                    error = std::string(flag) + ": bad value '" + text + "'";
                else
                    set(n);
            };
        };
        // A setting of the unit named by the latest --unit.
        const auto ofUnit =
            [this](const char* flag,
                   std::function<void(UnitToHost&, const std::string&, std::string&)> set) {
                // A unit option given before any --unit is refused rather than applied to nothing.
                return [this, flag, set](const std::string& text, std::string& error) {
                    if (units_.empty())
                        error = std::string(flag) + " needs a --unit before it";
                    else
                        set(units_.back(), text, error);
                };
            };
        // Works like number, except that the parsed value is stored on the latest unit, after
        // ofUnit's check that one exists.
        const auto unitNumber = [&ofUnit](const char* flag, std::uint32_t max,
                                          std::function<void(UnitToHost&, std::uint32_t)> set) {
            return ofUnit(flag, [flag, max, set](UnitToHost& unit, const std::string& text,
                                                 std::string& error) {
                std::uint32_t n = 0;
                if (!ParseNumber(text, n) || n > max)
                    error = std::string(flag) + ": bad value '" + text + "'";
                else
                    set(unit, n);
            });
        };
        // MAJOR.MINOR, or "none" for a unit without an application.
        const auto version = [&ofUnit](const char* flag, std::uint32_t UnitConfig::*field) {
            // Both version options share this parser; the pointer to member tells it which
            // UnitConfig field to fill.
            return ofUnit(flag, [flag, field](UnitToHost& unit, const std::string& text,
                                              std::string& error) {
                // "none" is tested first. Otherwise both halves must parse and fit 16 bits, so
                // "1.2" stores 0x00010002, "1" is refused for lacking a dot, and "1.2.3" is
                // refused because the minor half has trailing text.
                std::uint32_t major = 0, minor = 0;
                const std::size_t dot = text.find('.');
                if (text == "none") {
                    unit.config.*field = kNoApplication;
                } else if (dot == std::string::npos || !ParseNumber(text.substr(0, dot), major) ||
                           !ParseNumber(text.substr(dot + 1), minor) || major > 0xFFFF ||
                           minor > 0xFFFF) {
                    error = std::string(flag) + " takes MAJOR.MINOR or none";
                } else {
                    unit.config.*field = major << 16 | minor;
                }
            });
        };

        add("--unit", "NAME:bootloader|application", "host a simulated unit (repeatable)",
            [this](const std::string& text, std::string& error) {
                // The last colon splits the text, so a name may itself contain colons:
                // "A:B:application" hosts a unit named "A:B".
                const std::size_t colon = text.rfind(':');
                const std::string mode = colon == std::string::npos ? "" : text.substr(colon + 1);
                const std::string name = colon == std::string::npos ? "" : text.substr(0, colon);
                if (name.empty() || name.size() > 31 ||
                    (mode != "bootloader" && mode != "application")) {
                    error =
                        "--unit takes NAME:bootloader or NAME:application (names of at most 31 "
                        "characters)";
                    return;
                }
                UnitToHost unit;
                unit.name = name;
                unit.mode = mode == "bootloader" ? UnitMode::Bootloader : UnitMode::Application;
                // The unit is appended last, so the unit options that follow apply to it.
                units_.push_back(std::move(unit));
            });
        add("--unit-model", "TEXT", "the model name the latest --unit reports (default TKM-1)",
            ofUnit("--unit-model", [](UnitToHost& unit, const std::string& text, std::string&) {
                unit.config.modelName = text;
            }));
        add("--unit-model-after", "N:TEXT",
            "the latest --unit gives model TEXT from its (N+1)-th\n"
            "ReadBootInfo answer on (another unit took its name)",
            ofUnit("--unit-model-after",
                   [](UnitToHost& unit, const std::string& text, std::string& error) {
                       // The first colon splits the text here, so the model text may contain
                       // colons. "2:TKM-2" stores laterModelAfter 2 and model TKM-2, and an N of 0
                       // is refused.
                       const std::size_t colon = text.find(':');
                       std::uint32_t n = 0;
                       if (colon == std::string::npos || !ParseNumber(text.substr(0, colon), n) ||
                           n == 0) {
                           error = "--unit-model-after takes N:MODEL with N from 1";
                           return;
                       }
                       unit.config.laterModelAfter = n;
                       unit.config.laterModelName = text.substr(colon + 1);
                   }));
        add("--unit-restart-ms", "MS",
            "the latest --unit answers nothing for MS after leaving\n"
            "its bootloader, while its application starts (default 0)",
            unitNumber("--unit-restart-ms", 600000, [](UnitToHost& unit, std::uint32_t n) {
                unit.config.leaveBootloadDelayMs = n;
            }));
        add("--unit-erase-ms", "MS",
            "the latest --unit answers an erase MS late (a slow\n"
            "unit; a repeated erase is answered when the first is done)",
            unitNumber("--unit-erase-ms", 600000,
                       [](UnitToHost& unit, std::uint32_t n) { unit.config.eraseDurationMs = n; }));
        add("--unit-app-version", "V",
            "the latest --unit's application version, MAJOR.MINOR\nor none (default 1.0)",
            version("--unit-app-version", &UnitConfig::applicationVersion));
        add("--unit-programmed-version", "V",
            "the version it reports after programming (the\nrelease's)",
            version("--unit-programmed-version", &UnitConfig::programmedVersion));
        add("--unit-silent", "", "the latest --unit answers nothing",
            ofUnit("--unit-silent", [](UnitToHost& unit, const std::string&, std::string&) {
                unit.faults.silent = true;
            }));
        add("--unit-stay-in-application", "",
            "the latest --unit takes EnterBootload and goes on\nrunning its application",
            ofUnit("--unit-stay-in-application",
                   [](UnitToHost& unit, const std::string&, std::string&) {
                       unit.faults.stayInApplication = true;
                   }));
        add("--unit-stop-after-block", "N",
            "the latest --unit falls silent after accepting block N",
            unitNumber("--unit-stop-after-block", 0xFFFFFFFE,
                       [](UnitToHost& unit, std::uint32_t n) { unit.faults.stopAfterBlock = n; }));
        add("--unit-image-out", "FILE",
            "on stop, write the records the latest --unit accepted\nas Intel HEX lines to FILE",
            ofUnit("--unit-image-out", [](UnitToHost& unit, const std::string& text, std::string&) {
                unit.imageOut = text;
            }));
        add("--conmon-port", "N",
            "local ConMon service port (default " + std::to_string(kSimConMonPort) +
                ", 0: any free\nport)",
            number("--conmon-port", 0xFFFF,
                   [this](std::uint32_t n) { options_.port = static_cast<std::uint16_t>(n); }));
        // Values above 0x1FFF get the generic message and those below 0x1000 the range message;
        // 0x1300 is stored as 4864.
        add("--conmon-version", "V", "newest protocol version the service speaks (e.g.\n0x1300)",
            [this](const std::string& text, std::string& error) {
                std::uint32_t n = 0;
                if (!ParseNumber(text, n) || n > 0x1FFF)
                    error = "--conmon-version: bad value '" + text + "'";
                else if (n < 0x1000)
                    error = "--conmon-version must lie between 0x1000 and 0x1FFF";
                else
                    options_.version = static_cast<std::uint16_t>(n);
            });
        add("--computer-name", "NAME", "the computer's Dante device name",
            [this](const std::string& text, std::string&) { options_.computerName = text; });
        add("--named-events", "", "unit answers as Named Channel Messages",
            [this](const std::string&, std::string&) { options_.namedEvents = true; });
        add("--silent", "", "take every datagram, answer nothing",
            [this](const std::string&, std::string&) { faults_.silent = true; });
        add("--reject-connect", "", "answer every Connect with status Invalid size",
            [this](const std::string&, std::string&) { faults_.rejectConnect = true; });
        // The numeric reader is built once, into the capture. "all" bypasses it and stores
        // kAlwaysDrop; any other text must be a number up to 0xFFFFFFFE.
        add("--drop-answers", "N|all", "drop the next N unit answers",
            [this, drop = number("--drop-answers", 0xFFFFFFFE, [this](std::uint32_t n) {
                       faults_.dropAnswers = n;
                   })](const std::string& text, std::string& error) {
                if (text == "all")
                    faults_.dropAnswers = kAlwaysDrop;
                else
                    drop(text, error);
            });
        // Both acceptance options take the full 32-bit range, 0 included.
        add("--drop-acceptances", "N", "deliver but never accept N scattered sends",
            number("--drop-acceptances", 0xFFFFFFFF,
                   [this](std::uint32_t n) { faults_.dropAcceptances = n; }));
        add("--drop-acceptance-every", "K",
            "which sends lose their acceptance: every K-th\n(default 7)",
            number("--drop-acceptance-every", 0xFFFFFFFF,
                   [this](std::uint32_t n) { faults_.dropAcceptanceEvery = n; }));
        add("--delay-answers", "MS", "delay every unit answer",
            number("--delay-answers", 600000,
                   [this](std::uint32_t n) { faults_.answerDelayMs = n; }));
        add("--malformed-every", "N", "a malformed datagram before every N-th unit answer",
            number("--malformed-every", 0xFFFFFFFF,
                   [this](std::uint32_t n) { faults_.malformedEvery = n; }));
        add("--restart-down", "MS",
            "how long a restart (SIGHUP) keeps the service away\n(default 2000)",
            number("--restart-down", 600000, [this](std::uint32_t n) { restartDownMs_ = n; }));
        add("--quiet", "", "do not log datagrams",
            [this](const std::string&, std::string&) { options_.log = false; });
        return group;
    }

    // Units are built and handed to the service before it starts listening, so the first datagram
    // already finds them all. The i-th unit (counting from 0) gets identity bytes ending in i + 1
    // and process 0x0A00 + i, the same numbers ConmonTxtEntries derives from deviceIndex i + 1:
    // the third unit has last byte 3 and process 2562.
    bool start(std::string& error) override {
        service_ = std::make_unique<ConMonService>(options_);
        service_->setFaults(faults_);
        for (std::size_t i = 0; i < units_.size(); ++i) {
            UnitConfig config = units_[i].config;
            // The mode comes from --unit and overrides whatever startMode the copied config holds.
            config.startMode = units_[i].mode;
            auto unit = std::make_shared<SimulatedUnit>(config);
            unit->setFaults(units_[i].faults);
            // The hook copies the name and looks up tellUnitRestarted on each call, so it forwards
            // only when that callback is set by then.
            unit->setRestartHook([this, name = units_[i].name](UnitMode into, std::uint32_t away) {
                if (tellUnitRestarted) tellUnitRestarted(name, into, away);
            });
            units_[i].unit = unit;
            DeviceIdentity identity{
                {0x00, 0x1D, 0xC1, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(i + 1)},
                static_cast<std::uint16_t>(0x0A00 + i)};
            service_->addUnit(units_[i].name, identity, unit);
            // Other services learn of the unit here, while this service is still not listening.
            if (tellUnitHosted) tellUnitHosted(units_[i].name, identity, unit);
        }
        int err = 0;
        // On failure service_ is kept and the units stay built. The error names the requested
        // port, which may be 0.
        if (!service_->start(&err)) {
            error = "cannot listen on 127.0.0.1:" + std::to_string(options_.port) + ": " +
                    std::strerror(err);
            return false;
        }
        // The printed port is the one the service reports, which may differ from the requested one
        // when 0 asked for any free port.
        std::printf("reflasher-sim: local ConMon service on 127.0.0.1:%u, %zu unit(s)\n",
                    service_->port(), units_.size());
        for (const auto& u : units_)
            std::printf("reflasher-sim: unit %s in its %s\n", u.name.c_str(),
                        u.mode == UnitMode::Bootloader ? "bootloader" : "application");
        // Flushed so the lines reach a piped reader at once rather than when the buffer fills.
        std::fflush(stdout);
        return true;
    }

    void stop() override {
        // The service is stopped before its counts and the units' stats are read.
        if (service_) service_->stop();
        if (service_ && service_->stats().acceptancesDropped != 0)
            std::printf("reflasher-sim: %u acceptance(s) dropped\n",
                        service_->stats().acceptancesDropped);
        // What each unit went through, for whoever ran the simulator.
        for (const UnitToHost& entry : units_) {
            // Units are empty when start() never ran, and are then skipped.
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
            // A failed write is only reported on standard error; the remaining units are still
            // handled.
            if (!entry.imageOut.empty() && !WriteProgrammedImage(*entry.unit, entry.imageOut))
                std::fprintf(stderr, "reflasher-sim: cannot write %s\n", entry.imageOut.c_str());
        }
        std::fflush(stdout);
    }

    void restart() override {
        // Before start() there is no service to restart.
        if (!service_) return;
        // Said once the service is away, so that a reader of the line finds it so.
        service_->restart(restartDownMs_);
        std::printf("reflasher-sim: local ConMon service restarting, away for %u ms\n",
                    restartDownMs_);
        std::fflush(stdout);
    }

    // Datagram logging is on unless --quiet clears it.
    ConMonSimService() { options_.log = true; }

  private:
    // Only the port departs from ConMonServiceOptions' defaults, and it is set before any option
    // can change it.
    ConMonServiceOptions options_ = [] {
        ConMonServiceOptions options;
        options.port = kSimConMonPort;
        return options;
    }();
    ConMonServiceFaults faults_;
    std::vector<UnitToHost> units_;
    // Used as the away time for each SIGHUP restart: 2000 ms unless --restart-down sets it.
    std::uint32_t restartDownMs_ = 2000;
    std::unique_ptr<ConMonService> service_;
};

}  // namespace

// Each call gives a fresh service with its own option state.
std::unique_ptr<SimService> MakeConMonSimService() {
    return std::make_unique<ConMonSimService>();
}
