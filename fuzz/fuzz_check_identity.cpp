/*
 * libFuzzer entry that hands each input to FuzzCheckIdentity and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzCheckIdentity(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzCheckIdentity(data, size);
    return 0;
}
