// The local ConMon manager service of the simulator: the interfaces behind the network list.
#include <cstring>

#include "sim/app/sim_service.h"
#include "sim/manager/manager_service.h"

namespace {

class ManagerSimService : public SimService {
  public:
    ManagerSimService() { args_.options.port = kSimManagerPort; }
    bool takeOption(const std::vector<std::string>& args, std::size_t& i,
                    std::string& error) override {
        return args_.take(args, i, error);
    }
    std::string usage() const override { return ManagerServiceArgs::usage(kSimManagerPort); }
    bool start(std::string& error) override {
        service_ = std::make_unique<ManagerService>(args_.options);
        int err = 0;
        if (!service_->start(&err)) {
            error = "manager service: cannot listen on 127.0.0.1:" +
                    std::to_string(args_.options.port) + ": " + std::strerror(err);
            service_.reset();
            return false;
        }
        std::printf("reflasher-sim: ConMon manager service on 127.0.0.1:%u\n", service_->port());
        std::fflush(stdout);
        return true;
    }
    void stop() override {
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
