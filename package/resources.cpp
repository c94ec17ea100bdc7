/*
 * Looks up the embedded resource table by a linear scan and returns the first entry whose type and
 * name both match exactly.
 */
#include "package/resources.h"

const EmbeddedResource* FindResource(std::string_view name, std::string_view type) {
    for (std::size_t i = 0; i < kEmbeddedResourceCount; ++i) {
        const EmbeddedResource& r = kEmbeddedResources[i];
        if (type == r.type && name == r.name) return &r;
    }
    return nullptr;
}

bool HasResource(std::string_view name, std::string_view type) {
    return FindResource(name, type) != nullptr;
}
