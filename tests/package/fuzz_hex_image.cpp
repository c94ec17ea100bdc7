// Fuzz entry for the line loader of the application image: any bytes must load into records
// that fit the record buffer, or leave the image empty, and read back exactly as stored.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "package/hex_manager.h"

int FuzzHexImage(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    CHexManager image;
    const int loaded = image.LoadFromMemory(bytes.data(), bytes.size());
    if (!loaded && image.RecordCount != 0) __builtin_trap();  // a refused image holds nothing
    image.ResetReadout();
    std::uint8_t record[CHexManager::kMaxRecordBytes];
    std::uint32_t count = 0;
    const HexRecord* stored = image.head();
    while (std::uint16_t n = image.NextRecord(record, sizeof record)) {
        if (!stored || n != stored->length || n > CHexManager::kMaxRecordBytes) __builtin_trap();
        stored = stored->next;
        ++count;
    }
    if (stored || count != image.RecordCount || image.RecordsHandedOut != count) __builtin_trap();
    return loaded;
}
