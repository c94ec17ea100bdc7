#pragma once

#include <cstddef>
#include <string_view>

// One resource of the release embedded into the executable at build time.
struct EmbeddedResource {
    const char* type;  // "PROPERTIES", "HEX", "NOTES", "BITMAP", "ICON"
    const char* name;  // "UNIT", "APPLICATION", ...
    const unsigned char* data;
    std::size_t size;
};

// The table is generated from the release folder and linked into each executable.
extern const EmbeddedResource kEmbeddedResources[];
extern const std::size_t kEmbeddedResourceCount;
// The `model` of the release's PROPERTIES/UNIT, taken at build time: the units this build may
// program. A constant of the program, not a run-time lookup of the properties.
extern const char kReleaseModel[];

// The resource of that type and name, or nullptr. Names and types compare exactly.
const EmbeddedResource* FindResource(std::string_view name, std::string_view type);

// Whether the executable holds the resource; loads nothing.
bool HasResource(std::string_view name, std::string_view type);
