/*
 * libFuzzer entry passing each input to FuzzDnsReply, returning 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzDnsReply(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzDnsReply(data, size);
    return 0;
}
