/*
 * libFuzzer entry point that passes every input to FuzzTransportFrame and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzTransportFrame(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzTransportFrame(data, size);
    return 0;
}
