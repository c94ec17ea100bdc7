/*
 * Keeps one process-wide list of relay directory entries behind a single mutex: adds append under
 * the lock, and readers get a copy of the whole list.
 */
#include "sim/ddm/relay_directory.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<RelayDirectoryEntry>& Entries() {
    static std::vector<RelayDirectoryEntry> entries;
    return entries;
}

}  // namespace

void RelayDirectoryAdd(const std::string& name, const DeviceIdentity& identity,
                       std::shared_ptr<SimulatedUnit> unit) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Entries().push_back({name, identity, std::move(unit)});
}

std::vector<RelayDirectoryEntry> RelayDirectoryUnits() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Returns by value, so a caller walks a snapshot while later adds go on.
    return Entries();
}
