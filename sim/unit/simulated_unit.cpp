#include "sim/unit/simulated_unit.h"

SimulatedUnit::SimulatedUnit(UnitConfig config)
    : config_(std::move(config)), mode_(config_.startMode), applicationVersion_(config_.applicationVersion) {}
void SimulatedUnit::receiveMessage(const std::uint8_t*, std::size_t, std::uint32_t) {}
std::size_t SimulatedUnit::takeAnswer(std::uint32_t, std::uint8_t*, std::size_t) { return 0; }
std::vector<std::vector<std::uint8_t>> SimulatedUnit::takeDue(std::uint32_t) { return {}; }
std::vector<std::vector<std::uint8_t>> SimulatedUnit::handleFrame(const std::uint8_t*, std::size_t, std::uint32_t) { return {}; }
std::optional<std::uint32_t> SimulatedUnit::nextDueMs() const { return std::nullopt; }
void SimulatedUnit::discardDue(std::uint32_t) {}
UnitMode SimulatedUnit::mode(std::uint32_t) { return mode_; }
std::uint32_t SimulatedUnit::applicationVersion() const { return applicationVersion_; }
std::vector<std::vector<std::uint8_t>> SimulatedUnit::programmedRecords() const { return {}; }
std::size_t SimulatedUnit::programmedRecordCount() const { return 0; }
bool SimulatedUnit::programmingComplete() const { return false; }
void SimulatedUnit::configure(const UnitConfig& config) { config_ = config; }
UnitConfig SimulatedUnit::config() const { return config_; }
void SimulatedUnit::setFaults(const UnitFaults& faults) { faults_ = faults; }
UnitFaults SimulatedUnit::faults() const { return faults_; }
SimulatedUnit::Stats SimulatedUnit::stats() const { return stats_; }
std::vector<SimulatedUnit::FrameEvent> SimulatedUnit::log() const { return log_; }
void SimulatedUnit::reserveRecords(std::size_t, std::size_t) {}
