#pragma once

#include <string>
#include <string_view>

#include "package/loadable_text.h"

// Loads `text` into `target` exactly as from an embedded resource holding those bytes.
inline int LoadText(LoadableText& target, std::string_view text) {
    return target.LoadFromMemory(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
