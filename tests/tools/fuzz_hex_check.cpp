// Fuzz entry for the build-time check of a release image: any text must be judged without
// reading past it, and a text the check passes must load in the updater record for record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hex_check.h"
#include "package/hex_manager.h"

int FuzzIntelHexCheck(const std::uint8_t* data, std::size_t size) {
    std::vector<char> text(data, data + size);
    std::size_t records = 0;
    const std::string fault = CheckIntelHex(std::string_view(text.data(), text.size()), &records);
    if (!fault.empty()) return 0;
    CHexManager image;
    if (!image.LoadFromMemory(reinterpret_cast<const unsigned char*>(text.data()), text.size()))
        __builtin_trap();
    if (records == 0 || image.RecordCount != records) __builtin_trap();
    // The loader stores each record's bytes; the last is the end-of-file record.
    const HexRecord* last = image.head();
    while (last->next) last = last->next;
    if (last->length < 5 || last->data[3] != 1) __builtin_trap();
    return 1;
}
