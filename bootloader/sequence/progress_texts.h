#pragma once

#include <string>

// The steps the update shows in the main window's progress line, and the line's format.
inline constexpr char16_t kStepInitializing[] = u"Initializing";         // string 111
inline constexpr char16_t kStepApplication[] = u"Application";           // string 128
inline constexpr char16_t kStepFactoryDefaults[] = u"Factory Defaults";  // string 140

// "Progress: %s" (string 154) filled with the step.
inline std::u16string FormatProgressText(const std::u16string& step) {
    return u"Progress: " + step;
}
