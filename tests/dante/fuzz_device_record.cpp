// Fuzz entry for the device updates a Domain Manager sends: the input is one whole block.
#include <cstddef>
#include <cstdint>

#include "dante/domain/device_record.h"

int FuzzDeviceRecord(const std::uint8_t* data, std::size_t size) {
    DeviceUpdate update;
    int seen = DecodeDeviceUpdate(data, size, &update) ? 1 : 0;
    if (update.hasRecord) {
        seen += static_cast<int>(update.record.name.size() + update.record.host.size());
        for (const DeviceRecord::Service& s : update.record.service)
            for (std::uint8_t b : s.txt) seen += b;
    }
    // The same bytes as a bare record.
    DeviceRecord record;
    if (DecodeDeviceRecord(data, size, &record)) seen += static_cast<int>(record.name.front());
    return seen;
}
