// Fuzz entry for the key = value grammar of the properties resources: any bytes, loaded the way
// a resource is, must give a table whose keys and values keep to their limits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "package/properties_container.h"

int FuzzProperties(const std::uint8_t* data, std::size_t size) {
    // An exactly sized copy, so that any read past the resource is caught.
    std::vector<unsigned char> bytes(data, data + size);
    PropertiesContainer table;
    if (!table.LoadFromMemory(bytes.data(), bytes.size())) __builtin_trap();
    int entries = 0;
    for (const PropertyEntry* e = table.head(); e; e = e->next.get()) {
        if (e->key.size() > PropertiesContainer::kMaxKeyUnits) __builtin_trap();
        if (e->value.size() > PropertiesContainer::kMaxValueUnits) __builtin_trap();
        // The first definition of a key wins, so every key finds its own entry.
        if (table.Find(e->key) != e) __builtin_trap();
        ++entries;
    }
    // A second load into the same table only adds keys it lacks.
    table.LoadFromMemory(bytes.data(), bytes.size());
    for (const PropertyEntry* e = table.head(); e; e = e->next.get()) --entries;
    if (entries != 0) __builtin_trap();
    return 0;
}
