/*
 * libFuzzer entry passing each input to FuzzHexImage, returning 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzHexImage(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzHexImage(data, size);
    return 0;
}
