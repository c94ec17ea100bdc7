#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Converts 8-bit resource text to UTF-16 under the process's current C locale (start-up
// selects the user's default). A byte sequence the locale cannot convert is taken byte for
// byte as Latin-1, so no text is ever lost or read past its end.
//
// Writes at most `capacity` - 1 units and a terminating zero; returns the units written.
// A line that does not fit is cut at a whole character.
std::size_t ConvertToUtf16(std::string_view bytes, char16_t* out, std::size_t capacity);

std::u16string ToUtf16(std::string_view bytes);

// UTF-16 to UTF-8, for logs and terminals.
std::string ToUtf8(std::u16string_view text);
