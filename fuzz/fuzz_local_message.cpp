/*
 * libFuzzer entry that hands each input to FuzzLocalMessage and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzLocalMessage(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzLocalMessage(data, size);
    return 0;
}
