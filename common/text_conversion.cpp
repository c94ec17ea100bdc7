/*
 * Converts between the locale's 8-bit text and UTF-16, and from UTF-16 to UTF-8. ConvertToUtf16
 * walks the bytes and copies ASCII straight across while the conversion state is initial. Other
 * bytes go to mbrtowc, and PutCodePoint writes each resulting code point as one unit or as a
 * surrogate pair. ToUtf16 sizes a buffer for ConvertToUtf16 and trims it to what was written.
 * ToUtf8 joins surrogate pairs and encodes each code point in one to four bytes, whatever the
 * locale.
 */
#include "common/text_conversion.h"

#include <cwchar>

namespace {

// Appends one code point; false when it does not fit in the units left.
bool PutCodePoint(char32_t cp, char16_t* out, std::size_t& n, std::size_t limit) {
    // Code points above U+FFFF become a pair, written only when both units fit, so a line is never
    // cut between them. Example: U+1F600 minus 0x10000 is 0xF600. 0xF600 >> 10 is 0x3D, giving
    // 0xD83D, and 0xF600 & 0x3FF is 0x200, giving 0xDE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
        if (n + 2 > limit) return false;
        cp -= 0x10000;
        out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
        out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        return true;
    }
    if (n + 1 > limit) return false;
    // Anything past U+10FFFF is written as U+FFFD.
    out[n++] = static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp);
    return true;
}

}  // namespace

std::size_t ConvertToUtf16(std::string_view bytes, char16_t* out, std::size_t capacity) {
    if (capacity == 0) return 0;
    // One unit is held back for the terminating zero written after the loop, so n never exceeds
    // capacity - 1.
    const std::size_t limit = capacity - 1;
    std::size_t n = 0;
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < bytes.size()) {
        // ASCII is itself in every locale this program runs under (no stateful encodings), and
        // the release texts are ASCII: skip the library call for it.
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        // Because of mbsinit, the shortcut is taken only in the initial state; any byte met while
        // the state is not initial goes to the library.
        if (b < 0x80 && std::mbsinit(&state)) {
            if (n + 1 > limit) break;
            out[n++] = b;
            ++i;
            continue;
        }
        wchar_t wc = 0;
        std::size_t used = std::mbrtowc(&wc, bytes.data() + i, bytes.size() - i, &state);
        char32_t cp;
        // Both -1 (invalid) and -2 (incomplete at the end of the input) reset the state and take
        // one byte as its Latin-1 code point, then resume at the next byte.
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            state = std::mbstate_t{};
            cp = static_cast<unsigned char>(bytes[i]);
            used = 1;
        } else {
            cp = static_cast<char32_t>(wc);
            if (used == 0) used = 1;  // an embedded zero byte
        }
        if (!PutCodePoint(cp, out, n, limit)) break;
        i += used;
    }
    out[n] = 0;
    return n;
}

std::u16string ToUtf16(std::string_view bytes) {
    // A byte yields at most two units: an ASCII or undecodable byte gives one, and a four-byte
    // sequence gives a pair. So twice the size plus the terminator always fits and nothing is cut;
    // the string is then shrunk to the units written.
    std::u16string s(bytes.size() * 2 + 1, u'\0');
    s.resize(ConvertToUtf16(bytes, s.data(), s.size()));
    return s;
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate pairs only with a low one right after it: D83D DE00 becomes 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600. An unpaired surrogate of either kind becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}
