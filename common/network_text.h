#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Names that come from the network (DNS-SD instance and host labels, interface names) are
// UTF-8 by definition, whatever the locale of this computer; and whoever sent them may have
// put anything in them.

// Decodes UTF-8 into `out` (at most `capacity` - 1 units and a terminating zero; a name that
// does not fit is cut at a whole character). Each byte that is not part of a well-formed
// sequence is kept as the unpaired surrogate U+DC00 + byte, so that it can be shown as the
// byte it was rather than as some other letter. Returns the units written.
std::size_t NetworkNameToUtf16(std::string_view bytes, char16_t* out, std::size_t capacity);

// The name as it may be put on screen: control characters (C0, DEL, C1), the backslash and
// bytes that were not UTF-8 become "\xNN", the line separators and direction overrides
// "\uNNNN"; everything else stays as it is. Nothing in the result moves the cursor, starts a
// new line or turns the text around.
std::u16string ShownNetworkText(std::u16string_view text);
