/*
 * Formats the progress line and the application version text that the main window shows.
 */
#include "app/result_texts.h"

#include "app/fill_field.h"
#include "app/string_table.h"

std::u16string ProgressText(std::u16string_view step) {
    std::u16string text = FormatOneText(UiText(ids::kProgressFormat), step);
    // Cut in UTF-16 units so that the text fits the 128-unit buffer with its terminator; a
    // 200-unit text keeps 127.
    if (text.size() > kProgressUnits - 1) text.resize(kProgressUnits - 1);
    return text;
}

namespace {
std::u16string Decimal(std::uint32_t value) {
    std::u16string digits;
    // Do-while, so that a value of 0 still yields "0".
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}
}  // namespace

std::u16string ApplicationVersionText(std::uint32_t version) {
    if (version == 0 || version == 0xFFFFFFFFu) return std::u16string(UiText(ids::kNotFound));
    // 131075 is 2 x 65536 + 3 and reads "2.3".
    return Decimal(version / 65536) + u"." + Decimal(version % 65536);
}
