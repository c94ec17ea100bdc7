#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dante/conmon/conmon_message.h"
#include "sim/app/sim_options.h"
#include "sim/unit/unit_config.h"

class SimulatedUnit;

// The simulator's own ports on 127.0.0.1 where none is given. A test tool never takes the
// real Dante services' ports (ConMon 8900, manager 8850) unless it is told to, so that it
// cannot stand in for, or collide with, the services of a host on a Dante network.
inline constexpr std::uint16_t kSimConMonPort = 18900;
inline constexpr std::uint16_t kSimManagerPort = 18850;

// One service the simulator plays. Each service reads its own options from the command line,
// starts when every option has been read and stops in reverse order of starting.
class SimService {
  public:
    virtual ~SimService() = default;
    // This service's options, for the command line and the help. Their `take` settles this
    // service's settings; they are read before start, while the service lives.
    virtual SimOptionGroup options() = 0;
    // False, with the reason in `error`, when the service cannot start.
    virtual bool start(std::string& error) = 0;
    virtual void stop() = 0;
    // SIGHUP: play a restart of the service (the ConMon service goes away for a while and
    // forgets its clients). Services without one ignore it.
    virtual void restart() {}

    // A unit the simulator hosts restarts into `into` and is away for `awayMs`; every service
    // hears of it (the announcing one withdraws the unit meanwhile).
    virtual void unitRestarted(const std::string& /*name*/, UnitMode /*into*/,
                               std::uint32_t /*awayMs*/) {}
    // How a service that hosts units tells every service of a restart; set before start.
    std::function<void(const std::string&, UnitMode, std::uint32_t)> tellUnitRestarted;

    // A unit the simulator hosts, made by the service that hosts it while it starts; every
    // service hears of it (the Domain Manager's relays reach it too).
    virtual void unitHosted(const std::string& /*name*/, const DeviceIdentity& /*identity*/,
                            const std::shared_ptr<SimulatedUnit>& /*unit*/) {}
    // How a service that hosts units tells every service of one; set before start.
    std::function<void(const std::string&, const DeviceIdentity&,
                       const std::shared_ptr<SimulatedUnit>&)>
        tellUnitHosted;
};

std::unique_ptr<SimService> MakeConMonSimService();
std::unique_ptr<SimService> MakeManagerSimService();
std::unique_ptr<SimService> MakeAdvertiseSimService();
std::unique_ptr<SimService> MakeDdmSimService();
