/*
 * libFuzzer entry that hands each input to FuzzDnssdResults and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzDnssdResults(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzDnssdResults(data, size);
    return 0;
}
