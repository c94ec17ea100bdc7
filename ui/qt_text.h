#pragma once

#include <QString>
#include <string>
#include <string_view>

// The core speaks UTF-16 in std::u16string; Qt in QString. Both are UTF-16, so these copy.
inline QString Q(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::u16string U(const QString& text) {
    return text.toStdU16String();
}
