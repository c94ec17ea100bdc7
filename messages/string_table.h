#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The program's own texts, for the windows, the command-line front end and the progress lines
// the workers post: one table, so every front says the same. The UI texts, by their string-table
// ids. Each text is held in a buffer of 100 UTF-16 units, so a text is at most 99 characters long.
namespace ids {
inline constexpr int kExitFailed = 105;
inline constexpr int kClassName = 110;
inline constexpr int kInitializing = 111;
inline constexpr int kWarning = 112;
inline constexpr int kClose = 113;
inline constexpr int kCloseQuestion = 114;
inline constexpr int kBootloadMode = 115;
inline constexpr int kRememberBootload = 116;
inline constexpr int kBuildVersion = 119;
inline constexpr int kCoreHardwareVersion = 120;
inline constexpr int kCoreFirmwareVersion = 121;
inline constexpr int kServerFirmwareVersion = 122;
inline constexpr int kServerHardwareVersion = 123;
inline constexpr int kServerUiVersion = 124;
inline constexpr int kApplication = 128;
inline constexpr int kUnmanaged = 129;
inline constexpr int kExited = 132;
inline constexpr int kSearching = 134;
inline constexpr int kNotFound = 136;
inline constexpr int kFactoryDefaults = 140;
inline constexpr int kBootloadEnabled = 142;
inline constexpr int kEnterFailed = 144;
inline constexpr int kIdle = 148;
inline constexpr int kUpdateSucceeded = 149;
inline constexpr int kUpdateFailed = 150;
inline constexpr int kSuccess = 151;
inline constexpr int kError = 152;
inline constexpr int kFontFace = 153;
inline constexpr int kProgressFormat = 154;
inline constexpr int kStepSeparator = 155;
inline constexpr int kFinish = 156;
inline constexpr int kNext = 157;
// What an update or a mode change came to, beyond the texts above.
inline constexpr int kDefaultsRestored = 201;
inline constexpr int kNotInBootloader = 202;
inline constexpr int kNoImageData = 203;
inline constexpr int kBlockTooLarge = 204;
inline constexpr int kEraseRefused = 205;
inline constexpr int kEraseUnanswered = 206;
inline constexpr int kStartRefused = 207;
inline constexpr int kStartUnanswered = 208;
inline constexpr int kRecordsRefused = 209;
inline constexpr int kRecordsUnanswered = 210;
inline constexpr int kEndRefused = 211;
inline constexpr int kEndUnanswered = 212;
inline constexpr int kDefaultsRefused = 213;
inline constexpr int kDefaultsUnanswered = 214;
inline constexpr int kStillInApplication = 215;
}  // namespace ids

inline constexpr std::size_t kUiTextUnits = 100;

// The text of a string-table id (cut to 99 characters), or the empty text for an unknown id.
std::u16string_view UiText(int id);

// The progress line holds at most 127 characters (its buffer has 128 units).
inline constexpr std::size_t kProgressUnits = 128;

// "Progress: %s" filled with the step text, cut to fit the progress line.
std::u16string ProgressText(std::u16string_view step);
