// reflasher-sim: plays the local Dante services and the units behind them, so that the updater
// runs without hardware. Each service is added by one line in Services(); all of them start
// before the simulator waits for SIGINT or SIGTERM, and stop in reverse order. SIGHUP plays a
// restart of the services.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/app/sim_service.h"

namespace {

std::vector<std::unique_ptr<SimService>> Services() {
    std::vector<std::unique_ptr<SimService>> services;
    // First: it notes the --unit names before the ConMon service takes them.
    services.push_back(MakeAdvertiseSimService());
    services.push_back(MakeConMonSimService());
    services.push_back(MakeManagerSimService());
    services.push_back(MakeDdmSimService());
    return services;
}

// To standard output when asked for (--help), to standard error after a usage error.
void Usage(const std::vector<std::unique_ptr<SimService>>& services, std::FILE* out) {
    std::fprintf(out, "usage: reflasher-sim [options]\n");
    for (const auto& service : services) std::fputs(service->usage().c_str(), out);
}

}  // namespace

int main(int argc, char** argv) {
    auto services = Services();
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            Usage(services, stdout);
            return 0;
        }
        std::string error;
        bool taken = false;
        for (auto& service : services)
            if ((taken = service->takeOption(args, i, error))) break;
        if (!taken) error = "unknown option " + args[i];
        if (!error.empty()) {
            std::fprintf(stderr, "reflasher-sim: %s\n", error.c_str());
            Usage(services, stderr);
            return 2;
        }
    }

    // The signals are taken by sigwait below, never by a handler; the services' threads
    // inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    for (auto& service : services) {
        service->tellUnitRestarted = [&services](const std::string& name, UnitMode into,
                                                 std::uint32_t awayMs) {
            for (auto& each : services) each->unitRestarted(name, into, awayMs);
        };
        service->tellUnitHosted = [&services](const std::string& name,
                                              const DeviceIdentity& identity,
                                              const std::shared_ptr<SimulatedUnit>& unit) {
            for (auto& each : services) each->unitHosted(name, identity, unit);
        };
    }

    std::size_t started = 0;
    int exitCode = 0;
    for (; started < services.size(); ++started) {
        std::string error;
        if (!services[started]->start(error)) {
            std::fprintf(stderr, "reflasher-sim: %s\n", error.c_str());
            exitCode = 1;
            break;
        }
    }
    while (exitCode == 0) {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (signal == SIGHUP) {
            for (auto& service : services) service->restart();
            continue;
        }
        std::printf("reflasher-sim: %s, stopping\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
        break;
    }
    while (started > 0) services[--started]->stop();
    std::fflush(stdout);
    return exitCode;
}
