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

#include "sim/app/sim_options.h"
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

std::string Help(const std::vector<SimOptionGroup>& groups) {
    return "usage: reflasher-sim [options]\n"
           "\n"
           "Options:\n" +
           SimOptionsHelp({{"", {{"-h, --help", "", "show this help and exit", nullptr}}}}) +
           SimOptionsHelp(groups);
}

}  // namespace

int main(int argc, char** argv) {
    auto services = Services();
    std::vector<SimOptionGroup> groups;
    for (auto& service : services) groups.push_back(service->options());
    std::string error;
    switch (ReadSimArgs(std::vector<std::string>(argv + 1, argv + argc), groups, &error)) {
        case SimArgs::Help:
            std::fputs(Help(groups).c_str(), stdout);
            return 0;
        case SimArgs::Refused:
            std::fprintf(stderr, "reflasher-sim: %s (see reflasher-sim --help)\n", error.c_str());
            return 2;
        case SimArgs::Run:
            break;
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
        std::string why;
        if (!services[started]->start(why)) {
            std::fprintf(stderr, "reflasher-sim: %s\n", why.c_str());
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
