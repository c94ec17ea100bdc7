// Fuzz entry point for the unit's side: any message, in any mode, must be decoded and
// answered (or not) without reading or writing outside the unit's buffers.
#include <cstdint>

#include "sim/unit/simulated_unit.h"

int FuzzSimulatedUnit(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    UnitConfig config;
    config.startMode = (data[0] & 1) ? UnitMode::Application : UnitMode::Bootloader;
    config.announcesSequenced = (data[0] & 2) != 0;
    config.keepLog = false;
    SimulatedUnit unit(config);
    UnitFaults faults;
    faults.duplicateAnswers = (data[0] & 4) != 0;
    unit.setFaults(faults);
    // Split the rest into messages at every 0xFF byte, so one input holds many frames.
    std::size_t begin = 1;
    std::uint32_t now = 0;
    for (std::size_t i = 1; i <= size; ++i) {
        if (i == size || data[i] == 0xFF) {
            for (const auto& answer : unit.handleFrame(data + begin, i - begin, now)) {
                if (answer.size() > 2 * kFrameBufferBytes) __builtin_trap();
            }
            begin = i + 1;
            now += 7;
        }
    }
    return 0;
}
