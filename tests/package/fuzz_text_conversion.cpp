// Fuzz entry for the conversion of resource text: any bytes, under the plain C locale and under
// UTF-8, into any capacity, must stay inside the output and end it with a zero.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_conversion.h"

int FuzzTextConversion(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the locale and the capacity; the rest is the text.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, (data[0] & 0x80) ? "C.UTF-8" : "C");
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t capacity = data[0] & 0x7F;
    std::vector<char16_t> out(capacity);
    const std::size_t n = ConvertToUtf16(text, out.data(), out.size());
    if (capacity > 0 && (n >= capacity || out[n] != 0)) __builtin_trap();
    if (capacity == 0 && n != 0) __builtin_trap();
    const std::u16string whole = ToUtf16(text);
    // A cut line is a prefix of the whole one.
    if (whole.compare(0, n, out.data(), n) != 0) __builtin_trap();
    std::setlocale(LC_ALL, previous.c_str());
    // UTF-16 back to UTF-8, also over unpaired surrogates made from the raw bytes.
    std::u16string units((size - 1) / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
    const std::string utf8 = ToUtf8(whole) + ToUtf8(units);
    return static_cast<int>(utf8.size() & 1);
}
