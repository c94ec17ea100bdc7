#pragma once

// The units reflasher-sim hosts, as the simulated Domain Manager's relays reach them: the local
// ConMon service adds each unit it hosts, and the Domain Manager, started after it, takes
// them all. Thread-safe.
#include <memory>
#include <string>
#include <vector>

#include "dante/conmon/conmon_message.h"

class SimulatedUnit;

struct RelayDirectoryEntry {
    std::string name;
    DeviceIdentity identity;
    std::shared_ptr<SimulatedUnit> unit;
};

void RelayDirectoryAdd(const std::string& name, const DeviceIdentity& identity,
                       std::shared_ptr<SimulatedUnit> unit);
std::vector<RelayDirectoryEntry> RelayDirectoryUnits();
