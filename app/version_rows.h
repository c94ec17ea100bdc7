#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "package/properties_container.h"

// One shown row of the Version Information dialog.
struct VersionRow {
    int labelControl;      // the position's label control id
    int valueControl;      // the position's value control id
    std::u16string label;  // "Build Version:"
    std::u16string value;  // "V1.2"
    std::string notes;     // NOTES resource the label links to; empty when it is no link
};

// The label/value control ids of the six positions, top to bottom.
struct VersionPosition {
    int label;
    int value;
};
inline constexpr VersionPosition kVersionPositions[6] = {{1031, 1033}, {1034, 1046}, {1036, 1048},
                                                         {1038, 1050}, {1040, 1052}, {1044, 1054}};

// The rows to show, in table order, each at the next free position. A row whose key is
// missing is left out; so is a row whose value is "-not-present-" (a label with a hidden value
// would say nothing). `hasNotes` tells whether the executable holds a NOTES resource.
std::vector<VersionRow> VersionRows(const PropertiesContainer& unit,
                                    const std::function<bool(std::string_view)>& hasNotes);
