// Names from the network: decoded as UTF-8 whatever the locale, and shown so that nothing in
// them can break a line or hide what they are.
#include "common/network_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

std::u16string Decode(std::string_view bytes, std::size_t capacity = 64) {
    std::u16string out(capacity, u'\0');
    out.resize(NetworkNameToUtf16(bytes, out.data(), out.size()));
    return out;
}

TEST(NetworkText, DecodesUtf8WhateverTheLocaleAndShowsBadBytesAsBytes) {
    // The C locale would take these bytes one by one as Latin-1 letters.
    std::setlocale(LC_ALL, "C");
    const struct {
        std::string bytes;
        std::u16string shown;
    } cases[] = {
        {"B\xC3\xBChne-Links", u"Bühne-Links"},
        {"\xE2\x82\xAC \xF0\x9F\x8E\xB5", u"€ \U0001F3B5"},
        {"Ctl\x1B[2J\x7F", u"Ctl\\x1B[2J\\x7F"},
        {"C1\xC2\x85x", u"C1\\x85x"},
        {"back\\slash", u"back\\x5Cslash"},
        {"bad\xFF\xC3", u"bad\\xFF\\xC3"},             // a stray byte, a cut-off sequence
        {"over\xC0\xAFlong", u"over\\xC0\\xAFlong"},   // an overlong '/'
        {"sur\xED\xA0\x80", u"sur\\xED\\xA0\\x80"},    // an encoded surrogate
        {"line\xE2\x80\xA8next", u"line\\u2028next"},  // the line separator
        {"rtl\xE2\x80\xAEtxt", u"rtl\\u202Etxt"},      // a direction override
    };
    for (const auto& c : cases) EXPECT_EQ(ShownNetworkText(Decode(c.bytes)), c.shown) << c.bytes;
}

TEST(NetworkText, CutsAtAWholeCharacter) {
    // Room for three units: the pair of the fourth character does not fit and is left out.
    EXPECT_EQ(Decode("ab\xF0\x9F\x8E\xB5", 4), u"ab");
    EXPECT_EQ(Decode("ab\xF0\x9F\x8E\xB5", 5), u"ab\U0001F3B5");
    EXPECT_EQ(Decode("anything", 0), u"");
}

}  // namespace
