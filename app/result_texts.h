#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The progress line holds at most 127 characters (its buffer has 128 units).
inline constexpr std::size_t kProgressUnits = 128;

// "Progress: %s" filled with the step text, cut to fit the progress line.
std::u16string ProgressText(std::u16string_view step);

// The application version as the main window shows it: "major.minor" from the reported
// major x 65536 + minor, or "Not found" when the unit reported none (0 or 0xFFFFFFFF).
std::u16string ApplicationVersionText(std::uint32_t version);
