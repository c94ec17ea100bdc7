/*
 * libFuzzer entry that hands each input to FuzzProperties and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzProperties(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzProperties(data, size);
    return 0;
}
