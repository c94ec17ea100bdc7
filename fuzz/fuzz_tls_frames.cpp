/*
 * libFuzzer entry point that passes every input to FuzzTlsFrames and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzTlsFrames(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzTlsFrames(data, size);
    return 0;
}
