/*
 * libFuzzer entry that hands each input to FuzzConmonTxt and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzConmonTxt(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzConmonTxt(data, size);
    return 0;
}
