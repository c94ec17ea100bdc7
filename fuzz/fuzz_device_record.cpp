/*
 * libFuzzer entry that hands each input to FuzzDeviceRecord and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzDeviceRecord(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzDeviceRecord(data, size);
    return 0;
}
