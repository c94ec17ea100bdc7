/*
 * libFuzzer entry that hands each input to FuzzBootloaderSession and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzBootloaderSession(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzBootloaderSession(data, size);
    return 0;
}
