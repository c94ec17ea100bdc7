// Fuzz entry for the check of a ReadBootInfo answer: any bytes, any length. Built into the
// sequence tests, which replay a table of lengths and random answers through it under ASan.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bootloader/sequence/update_sequence.h"

int FuzzCheckIdentity(const std::uint8_t* data, std::size_t size) {
    // An exactly sized copy, so that any read past the answer is caught.
    std::vector<std::uint8_t> answer(data, data + size);
    return checkIdentity(answer.data(), answer.size()) ? 1 : 0;
}
