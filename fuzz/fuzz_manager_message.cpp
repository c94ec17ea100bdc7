/*
 * libFuzzer entry that hands each input to FuzzManagerMessage and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzManagerMessage(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzManagerMessage(data, size);
    return 0;
}
