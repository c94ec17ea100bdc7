#pragma once

// A managed domain in one test process: the local ConMon service runs but hosts no unit, and
// the simulated Domain Manager's relays reach the units added here, so a unit is reached through
// the Domain Manager or not at all.
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "sim/conmon/conmon_service.h"
#include "sim/ddm/ddm_server.h"
#include "sim/ddm/relay_link.h"
#include "sim/unit/simulated_unit.h"

class RelayedSite {
  public:
    // False, with the reason in `error`, when a service did not start.
    bool start(std::string* error, const DdmOptions& ddm = {}) {
        ConMonServiceOptions local;
        local.port = 0;
        conmon_ = std::make_unique<ConMonService>(local);
        if (!conmon_->start()) {
            *error = "the local ConMon service did not start";
            return false;
        }
        server_ = std::make_unique<DdmServer>(ddm);
        if (!server_->start(error)) return false;
        relay_ = std::make_unique<LinkedRelay>(server_->link());
        return true;
    }

    // Stops the Domain Manager (a test may have stopped it already) and the local service.
    void stop() {
        if (server_) server_->stop();
        relay_.reset();
        server_.reset();
        if (conmon_) conmon_->stop();
    }

    // A unit starting in `mode`, reached only through the relays; `id` makes its identity.
    std::shared_ptr<SimulatedUnit> addUnit(const std::string& name, UnitMode mode,
                                           std::uint8_t id = 1) {
        UnitConfig config;
        config.startMode = mode;
        auto unit = std::make_shared<SimulatedUnit>(config);
        relay_->relay().addUnit(name, DeviceIdentity{{0x00, 0x1D, 0xC1, 0, 0, 0, 0, id}, 0x0A00},
                                unit);
        return unit;
    }

    ConMonService& conmon() const { return *conmon_; }
    DdmServer& server() const { return *server_; }
    DdmRelay& relay() const { return relay_->relay(); }

  private:
    std::unique_ptr<ConMonService> conmon_;
    std::unique_ptr<DdmServer> server_;
    std::unique_ptr<LinkedRelay> relay_;
};

// The release's image file, to compare a unit's programmed records with.
inline std::string ReleaseImageText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
