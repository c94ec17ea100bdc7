/*
 * libFuzzer entry that hands each input to FuzzDapiBodies and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzDapiBodies(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzDapiBodies(data, size);
    return 0;
}
