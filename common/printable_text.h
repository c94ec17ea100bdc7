#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text from the network (unit, DNS-SD and Domain Manager names and texts), from a file or as
// the user typed it, made safe for a terminal or a label: control characters (C0, DEL, C1), the
// backslash and bytes that are not UTF-8 become \xNN; everything else stays as it is. Every
// front shows such text through this once, where it is shown, and keeps the raw text
// everywhere else (JSON, the history file, what is sent), so that nothing is escaped twice.
std::string PrintableText(std::string_view text);

// Length of the UTF-8 sequence at `text[i]` (1 to 4), or 0 when none starts there: a stray
// continuation byte, an overlong form, a surrogate, a code point past U+10FFFF or a sequence
// cut off by the end.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

// Appends "\xNN" for `byte`.
void AppendHexEscape(unsigned char byte, std::string* out);
