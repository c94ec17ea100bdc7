/*
 * libFuzzer entry that hands each input to FuzzDomainMessage and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzDomainMessage(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzDomainMessage(data, size);
    return 0;
}
