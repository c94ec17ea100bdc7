/*
 * libFuzzer entry point that passes every input to FuzzTextConversion and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzTextConversion(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzTextConversion(data, size);
    return 0;
}
