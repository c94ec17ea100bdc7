#pragma once

#include <cstdint>

#include "messages/window_registry.h"

// One unit found on the network, as the unit browser hands it to the window that asked.
struct UnitRecord {
    char16_t name[64] = {};  // the Dante device name (the conmon host label), terminated
    WindowHandle window = 0;
    std::uint64_t manufacturer = 0;  // 8-byte id read big-endian
    std::uint64_t model = 0;
};

// The build's model: the maker's vendor id "VornaE" and two zero bytes, and model 8.
inline constexpr std::uint8_t kBuildVendorId[8] = {'V', 'o', 'r', 'n', 'a', 'E', 0, 0};
inline constexpr std::uint64_t kBuildManufacturerId = 0x566F726E61450000ull;
inline constexpr std::uint64_t kBuildModelId = 8;

bool is_build_model(const UnitRecord& record);
