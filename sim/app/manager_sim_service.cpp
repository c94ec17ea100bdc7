// The local ConMon manager service of the simulator: the interfaces behind the network list.
#include <cstring>
#include <utility>

#include "sim/app/sim_service.h"
#include "sim/manager/manager_service.h"

namespace {

// Turns its options into a ManagerService. Each option is replayed through
// ManagerServiceArgs::take, which fills args_.options, and start() builds and opens the service
// from them.
class ManagerSimService : public SimService {
  public:
    // The port default is set here, before any option can replace it.
    ManagerSimService() { args_.options.port = kSimManagerPort; }
    SimOptionGroup options() override {
        SimOptionGroup group{"ConMon manager service (network list):", {}};
        // The service's own reading of each option's words.
        const auto add = [this, &group](const char* flag, const char* value, std::string help) {
            // An option with an empty value string is a switch and passes only its flag; the
            // others pass the flag and its text, as on the command line, and take reads them from
            // index 0.
            group.options.push_back(
                {flag, value, std::move(help),
                 [this, flag, isSwitch = *value == 0](const std::string& text, std::string& error) {
                     const std::vector<std::string> words =
                         isSwitch ? std::vector<std::string>{flag}
                                  : std::vector<std::string>{flag, text};
                     std::size_t i = 0;
                     args_.take(words, i, error);
                 }});
        };
        add("--manager-port", "P",
            "UDP port on 127.0.0.1 (default " + std::to_string(kSimManagerPort) +
                ", 0: any free\nport)");
        add("--manager-interface", "NAME=MAC",
            "an interface it offers (repeatable; replaces the\ndefaults eth0 and wlan0)");
        add("--manager-current", "NAME", "the interface configured at start (default eth0)");
        add("--manager-changing", "", "a choice stays pending with status Changing");
        add("--manager-refuse", "NAME", "refuse this choice (repeatable; None, * for all)");
        add("--manager-log", "", "one line per datagram on standard error");
        return group;
    }
    bool start(std::string& error) override {
        service_ = std::make_unique<ManagerService>(args_.options);
        int err = 0;
        // On failure the service is released, so a later stop() finds nothing to stop.
        if (!service_->start(&err)) {
            error = "manager service: cannot listen on 127.0.0.1:" +
                    std::to_string(args_.options.port) + ": " + std::strerror(err);
            service_.reset();
            return false;
        }
        // The printed port is the one the service reports, which matters when 0 asked for any free
        // port.
        std::printf("reflasher-sim: ConMon manager service on 127.0.0.1:%u\n", service_->port());
        std::fflush(stdout);
        return true;
    }
    void stop() override {
        // Does nothing when start() failed or never ran, since service_ is then empty.
        if (service_) service_->stop();
        service_.reset();
    }

  private:
    ManagerServiceArgs args_;
    std::unique_ptr<ManagerService> service_;
};

}  // namespace

std::unique_ptr<SimService> MakeManagerSimService() {
    return std::make_unique<ManagerSimService>();
}
