/*
 * Tests PropertiesContainer's line grammar and lookups. Each line splits at its first '=' into a
 * key and a value, trimmed only of spaces and tabs, and \n in a value becomes a line feed, while
 * any other backslash stays. The first definition of a key wins, also across later loads, and
 * over-long lines, keys and values are cut at fixed limits. GetText returns an empty string where
 * GetValue returns null.
 */
#include <gtest/gtest.h>

#include "package/properties_container.h"
#include "test_text.h"

namespace {

struct GrammarCase {
    const char* name;
    const char* line;  // one resource line, CR LF added by the test
    const char16_t* key;
    const char16_t* value;
};

class PropertiesGrammar : public testing::TestWithParam<GrammarCase> {};

TEST_P(PropertiesGrammar, ParsesKeyAndValue) {
    const GrammarCase& c = GetParam();
    PropertiesContainer props;
    ASSERT_EQ(LoadText(props, std::string(c.line) + "\r\n"), 1);
    const PropertyEntry* e = props.Find(c.key);
    ASSERT_NE(e, nullptr) << "key not found";
    // hasValue is set even for a line without '=', as NoEqualsGivesEmptyValue shows.
    EXPECT_TRUE(e->hasValue);
    EXPECT_EQ(e->value, std::u16string(c.value));
    ASSERT_NE(props.head(), nullptr);
    // head() with no next means the line made exactly one entry.
    EXPECT_EQ(props.head()->next, nullptr) << "one line must give exactly one entry";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PropertiesGrammar,
    testing::Values(
        GrammarCase{"ModelLine", "model \t\t= TKM-1", u"model", u"TKM-1"},
        GrammarCase{"KeyFollowedBySpaceAndTab",
                    "error-message.WrongResponse \t= Received incorrect response from unit.\\n",
                    u"error-message.WrongResponse", u"Received incorrect response from unit.\n"},
        GrammarCase{"SecondEqualsBelongsToValue", "a = b = c", u"a", u"b = c"},
        GrammarCase{"BackslashBackslashN", "k = x\\\\ny", u"k", u"x\\\ny"},
        GrammarCase{"OtherBackslashKept", "k = C:\\temp\\N", u"k", u"C:\\temp\\N"},
        GrammarCase{"LineFeedSurvivesTrim", "k = \\n text \\n ", u"k", u"\n text \n"},
        GrammarCase{"NoEqualsGivesEmptyValue", "  lonely key\t", u"lonely key", u""},
        GrammarCase{"LeadingEqualsGivesEmptyKey", "= v", u"", u"v"},
        GrammarCase{"KeysWithSpacesAndDots", "help-message.Unit Preparation.1 = page",
                    u"help-message.Unit Preparation.1", u"page"},
        GrammarCase{"OnlySpacesAndTabsTrimmed", "\vk\v = \v", u"\vk\v", u"\v"}),
    [](const testing::TestParamInfo<GrammarCase>& row) { return std::string(row.param.name); });

TEST(Properties, FirstDefinitionWinsAndLookupsAreExact) {
    PropertiesContainer props;
    ASSERT_EQ(LoadText(props, "model = TKM-1\r\nmodel = OTHER\r\nbare\r\n"), 1);
    // The second model line is ignored.
    EXPECT_EQ(std::u16string(props.GetText(u"model")), u"TKM-1");
    EXPECT_EQ(std::u16string(props.GetText(u"Model")), u"") << "keys differ by case";
    EXPECT_EQ(std::u16string(props.GetText(u"missing")), u"");
    // A missing key reads as null through GetValue but as an empty string through GetText.
    EXPECT_EQ(props.GetValue(u"missing"), nullptr);
    ASSERT_NE(props.Find(u"bare"), nullptr);
    EXPECT_EQ(std::u16string(props.GetText(u"bare")), u"");
}

TEST(Properties, LineEndsOfAnyMixCountAsOne) {
    PropertiesContainer props;
    ASSERT_EQ(LoadText(props, "\r\na = 1\nb = 2\rc = 3\r\n\r\n\n\rd = 4\r\nlast = not loaded"), 1);
    for (const char16_t* key : {u"a", u"b", u"c", u"d"}) EXPECT_NE(props.Find(key), nullptr);
    EXPECT_EQ(props.Find(u"last"), nullptr) << "a last line without a line end is not delivered";
    // The leading line end delivers one empty line: an entry with the empty key and value.
    const PropertyEntry* empty = props.Find(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->value, u"");
    int entries = 0;
    for (const PropertyEntry* e = props.head(); e; e = e->next.get()) ++entries;
    // Four keys plus the one empty key; any further empty lines could add no entry, since the
    // first definition wins.
    EXPECT_EQ(entries, 5);
}

TEST(Properties, SecondLoadAddsOnlyNewKeys) {
    PropertiesContainer props;
    ASSERT_EQ(LoadText(props, "model = OLD\r\nkeep = yes\r\n"), 1);
    ASSERT_EQ(LoadText(props, "model = NEW\r\nadded = 1\r\n"), 1);
    // The second load cannot replace an existing key.
    EXPECT_EQ(std::u16string(props.GetText(u"model")), u"OLD");
    EXPECT_EQ(std::u16string(props.GetText(u"keep")), u"yes");
    EXPECT_EQ(std::u16string(props.GetText(u"added")), u"1");
}

TEST(Properties, AbsentValueReadsAsNone) {
    PropertiesContainer props;
    // An entry with no value: Find sees it, GetValue gives null, GetText gives an empty string.
    props.Add(u"k", static_cast<const char16_t*>(nullptr));
    ASSERT_NE(props.Find(u"k"), nullptr);
    EXPECT_EQ(props.GetValue(u"k"), nullptr);
    EXPECT_EQ(std::u16string(props.GetText(u"k")), u"");
    // Clear empties the list.
    props.Clear();
    EXPECT_EQ(props.head(), nullptr);
}

TEST(Properties, OverlongLinesKeysAndValuesAreCutNotOverrun) {
    PropertiesContainer props;
    // A 600-unit key line is cut to kMaxKeyUnits, the 800-unit value to kMaxValueUnits, and the
    // 3000-unit line first at the line limit.
    const std::string text = std::string(600, 'k') + "\r\nv = " + std::string(800, 'v') +
                             "\r\nline = " + std::string(3000, 'x') + "\r\nafter = ok\r\n";
    ASSERT_EQ(LoadText(props, text), 1);
    EXPECT_NE(props.Find(std::u16string(PropertiesContainer::kMaxKeyUnits, u'k')), nullptr);
    EXPECT_EQ(std::u16string(props.GetText(u"v")),
              std::u16string(PropertiesContainer::kMaxValueUnits, u'v'));
    // The line is cut at 1023 units before it is parsed, and the value then again at 511.
    EXPECT_EQ(std::u16string(props.GetText(u"line")),
              std::u16string(PropertiesContainer::kMaxValueUnits, u'x'));
    EXPECT_EQ(std::u16string(props.GetText(u"after")), u"ok") << "the next line is intact";
}

}  // namespace
