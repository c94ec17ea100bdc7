/*
 * libFuzzer entry that hands each input to FuzzJsonEvent and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzJsonEvent(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzJsonEvent(data, size);
    return 0;
}
