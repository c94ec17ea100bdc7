/*
 * libFuzzer entry that hands each input to FuzzDomainList and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzDomainList(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzDomainList(data, size);
    return 0;
}
