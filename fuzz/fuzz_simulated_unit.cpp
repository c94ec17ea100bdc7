/*
 * libFuzzer entry point that passes every input to FuzzSimulatedUnit and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzSimulatedUnit(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzSimulatedUnit(data, size);
    return 0;
}
