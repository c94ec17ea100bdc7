/*
 * libFuzzer entry that hands each input to FuzzHistoryEntry and returns 0.
 */
#include <cstddef>
#include <cstdint>

int FuzzHistoryEntry(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzHistoryEntry(data, size);
    return 0;
}
