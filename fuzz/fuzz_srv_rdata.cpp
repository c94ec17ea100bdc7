/*
 * libFuzzer entry point that passes every input to FuzzSrvRdata and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzSrvRdata(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzSrvRdata(data, size);
    return 0;
}
