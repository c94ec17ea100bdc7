/*
 * libFuzzer entry that hands each input to FuzzIntelHexCheck and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzIntelHexCheck(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzIntelHexCheck(data, size);
    return 0;
}
