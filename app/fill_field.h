#pragma once

#include <optional>
#include <string>
#include <string_view>

// The value that hides a field instead of filling it.
inline constexpr std::u16string_view kNotPresent = u"-not-present-";

// Template and result of FillField each hold at most this many characters.
inline constexpr std::size_t kFieldUnits = 255;

// Formats a control text used as a one-argument template: each "%s" takes the value, "%%"
// gives "%"; any other '%' is copied as it stands, so a template can never read a second
// argument. The template and the result are cut to kFieldUnits characters.
std::u16string FormatOneText(std::u16string_view format, std::u16string_view value);

// What FillField makes of a control whose current text is `current`: the new text, or nothing
// when the control is to be hidden (no value, or exactly "-not-present-"). An empty current
// text takes the value as it comes.
std::optional<std::u16string> FillFieldText(std::u16string_view current, const char16_t* value);
