/*
 * Escapes UTF-8 text directly for display. Well-formed sequences are copied as they are. Bytes
 * outside any sequence, C0 controls, DEL, backslash and the C1 controls become "\xNN".
 */
#include "common/printable_text.h"

#include <cstdint>
#include <cstdio>

std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF)
        length = 2, code = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF)
        length = 3, code = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4)
        length = 4, code = b & 0x07;
    else
        return 0;
    // No two-byte overlong check is needed, because lead bytes C0 and C1 were already rejected.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        code = code << 6 | (c & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

void AppendHexEscape(unsigned char byte, std::string* out) {
    char hex[5];
    // Five bytes hold "\xNN" and its terminator.
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    *out += hex;
}

std::string PrintableText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8SequenceLength(text, i);
        const auto b = static_cast<unsigned char>(text[i]);
        // A bad byte is escaped alone and scanning resumes at the next byte: E2 28 gives "\xE2(".
        if (n == 0 || b < 0x20 || b == 0x7F || b == '\\') {
            AppendHexEscape(b, &out);
            ++i;
            continue;
        }
        // C1 controls, U+0080 to U+009F: C2 80 to C2 9F.
        if (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            AppendHexEscape(b, &out);
            AppendHexEscape(static_cast<unsigned char>(text[i + 1]), &out);
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}
