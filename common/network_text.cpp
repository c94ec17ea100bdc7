/*
 * Decodes network names from UTF-8 into UTF-16 and prepares UTF-16 text for display. Bytes that do
 * not decode are kept as lone surrogates U+DC80 to U+DCFF. ShownNetworkText turns exactly that
 * range back into "\xNN", and escapes controls and layout characters besides.
 */
#include "common/network_text.h"

#include <cstdint>

namespace {

// The length of the well-formed UTF-8 sequence at `i` and its code point; 0 when there is
// none (a stray continuation byte, an overlong form, a surrogate, a cut-off sequence).
std::size_t Utf8Sequence(std::string_view text, std::size_t i, char32_t& cp) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    // C0 and C1 are left out because they could only start overlong two-byte forms, and F5 and
    // above would exceed U+10FFFF. `least` catches the overlong three- and four-byte forms.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2, code = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, code = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, code = b & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end yields 0, so each of its bytes becomes its own surrogate: a
    // trailing E2 82 gives U+DCE2 U+DC82.
    if (length > text.size() - i) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        code = code << 6 | (c & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is rejected as overlong.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    cp = code;
    return length;
}

void AppendEscaped(unsigned value, std::u16string& out) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    out += u"\\x";
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

void AppendHex4(unsigned value, std::u16string& out) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::size_t NetworkNameToUtf16(std::string_view bytes, char16_t* out, std::size_t capacity) {
    if (capacity == 0) return 0;
    const std::size_t limit = capacity - 1;
    std::size_t n = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        std::size_t used = Utf8Sequence(bytes, i, cp);
        if (used == 0) {
            // The byte here is always 0x80 or above, because a byte below 0x80 always decodes, so
            // the unit falls in U+DC80 to U+DCFF.
            cp = 0xDC00 + static_cast<unsigned char>(bytes[i]);
            used = 1;
        }
        // U+1F600 gives 0xF600 after subtracting 0x10000, hence D83D DE00. A pair that does not
        // fit whole stops the loop, so a pair is never split.
        if (cp >= 0x10000) {
            if (n + 2 > limit) break;
            out[n++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            if (n + 1 > limit) break;
            out[n++] = static_cast<char16_t>(cp);
        }
        i += used;
    }
    // n never exceeds limit, so the terminator lands inside `capacity`.
    out[n] = 0;
    return n;
}

std::u16string ShownNetworkText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out += c;
            out += text[++i];
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            AppendEscaped(c - 0xDC00, out);  // a byte that was not UTF-8
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += u'\uFFFD';  // half of a pair that no decoder of ours makes
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == u'\\') {
            AppendEscaped(c, out);
        } else if (c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
                   (c >= 0x2066 && c <= 0x2069)) {
            // Line and paragraph separators start a new line; the direction overrides turn
            // the text after them around.
            out += u"\\u";
            AppendHex4(c, out);
        } else {
            out += c;
        }
    }
    return out;
}
