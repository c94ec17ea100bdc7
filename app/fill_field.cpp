/*
 * Builds the text that FillField puts into a control. An empty control takes the value cut to
 * kFieldUnits; otherwise the control's text serves as a one-value template for FormatOneText.
 */
#include "app/fill_field.h"

std::u16string FormatOneText(std::u16string_view format, std::u16string_view value) {
    format = format.substr(0, kFieldUnits);
    std::u16string out;
    for (std::size_t i = 0; i < format.size() && out.size() < kFieldUnits; ++i) {
        // A lone '%' at the end fails the bounds check and is copied as it is.
        if (format[i] == u'%' && i + 1 < format.size()) {
            if (format[i + 1] == u's') {
                out.append(value);
                ++i;
                continue;
            }
            if (format[i + 1] == u'%') {
                out.push_back(u'%');
                ++i;
                continue;
            }
        }
        out.push_back(format[i]);
    }
    // The loop stops only once the limit is reached, and an appended value can run past it.
    if (out.size() > kFieldUnits) out.resize(kFieldUnits);
    return out;
}

std::optional<std::u16string> FillFieldText(std::u16string_view current, const char16_t* value) {
    if (value == nullptr || value == kNotPresent) return std::nullopt;
    std::u16string_view text(value);
    if (current.empty()) return std::u16string(text.substr(0, kFieldUnits));
    return FormatOneText(current, text);
}
