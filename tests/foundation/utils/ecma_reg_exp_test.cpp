/*
 * Checks EcmaRegExp and the ready-made patterns built on it: replacing, splitting, groups,
 * anchored matches, texts with lone surrogates and the step after an empty match. The tests mostly
 * take a pattern from a function such as nonDigitsRegExp; two of them construct one directly.
 * Offsets count UTF-16 units from the start of the text.
 */
#include "foundation/errors/argument_error.h"
#include "foundation/utils/phone_number_parsing_constants.h"
#include "foundation/utils/regexp_utils.h"
#include "foundation/utils/string_utils.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Takes raw code units, so that a text can hold one half of a surrogate pair without the other.
QString units(std::initializer_list<char16_t> codeUnits) {
    QString text;
    for (const char16_t unit : codeUnits) {
        text += QChar(unit);
    }
    return text;
}

TEST(EcmaRegExpTest, replaceAllAndSplitWorkOnEveryMatch) {
    // A whole run of white space becomes one "%", and U+3000, the ideographic space, counts as
    // white space.
    EXPECT_EQ(whiteSpacesRegExp().replaceAll(QStringLiteral(" ann \t lee\u3000x "), QStringLiteral("%")),
              QStringLiteral("%ann%lee%x%"));
    EXPECT_EQ(StringUtils::spacesRegexp().split(QStringLiteral("a  b/c")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    // A separator at the very start leaves an empty first part, unlike an empty match there.
    EXPECT_EQ(StringUtils::spacesRegexp().split(QStringLiteral("/a")),
              (QStringList{QString(), QStringLiteral("a")}));
    EXPECT_EQ(StringUtils::spacesRegexp().split(QStringLiteral("abc")), QStringList{QStringLiteral("abc")});
    // Empty matches at the ends do not split.
    EXPECT_EQ(wordsDigitsSymbolsWhiteSpaceRegExp().split(QStringLiteral("é")),
              QStringList{QStringLiteral("é")});
    // The replacement is literal.
    EXPECT_EQ(nonDigitsRegExp().replaceAll(QStringLiteral("a1b2"), QStringLiteral("$1\\")),
              QStringLiteral("$1\\1$1\\2"));
}

TEST(EcmaRegExpTest, groupsOffsetsAndAnchoredMatches) {
    const auto match = tstEnvRegExp().firstMatch(QStringLiteral("john@org.q1test"));
    ASSERT_TRUE(match);
    EXPECT_EQ(match->text(), QStringLiteral(".q1test"));
    EXPECT_EQ(match->group(1), QStringLiteral("q1test"));
    EXPECT_EQ(match->group(2), QStringLiteral("q1"));
    // "john@org" has 8 characters, so the match starts at the dot, at offset 8. Group 2 lies
    // inside group 1, and asking for a group beyond the count gives nothing rather than an error.
    EXPECT_EQ(match->start(), 8);
    EXPECT_EQ(match->groupCount(), 2);
    EXPECT_EQ(match->group(3), std::nullopt);

    // A group that takes no part is absent, not empty.
    const EcmaRegExp& possible = PhoneNumberParsingConstants::possiblePhoneNumber();
    EXPECT_EQ(possible.firstMatch(QStringLiteral("555-123-4567"))->group(1), std::nullopt);
    EXPECT_EQ(possible.firstMatch(QStringLiteral("(555) 123-4567"))->group(1), QStringLiteral(") "));

    EXPECT_TRUE(StringUtils::usaCountryCodeRegExp().matchAsPrefix(QStringLiteral("+1555"), 0));
    EXPECT_FALSE(StringUtils::usaCountryCodeRegExp().matchAsPrefix(QStringLiteral("21555"), 0));
    // The match has to begin exactly at the given offset: "21555" fails at 0 and succeeds at 1.
    EXPECT_TRUE(StringUtils::usaCountryCodeRegExp().matchAsPrefix(QStringLiteral("21555"), 1));
    EXPECT_EQ(nonDigitsRegExp().firstMatch(QStringLiteral("a1b"), 1)->start(), 2);
    // An offset beyond the end, 4 in a text of 3, finds nothing and does not throw.
    EXPECT_FALSE(nonDigitsRegExp().firstMatch(QStringLiteral("a1b"), 4));
}

// Qt's own matcher gives up on a text with a lone surrogate: it would leave
// every non-digit in place here.
TEST(EcmaRegExpTest, textsWithLoneSurrogatesAreSearchedUnitByUnit) {
    EXPECT_EQ(StringUtils::convertToDigitsNumber(units({u'1', 0xD83D, u'2', 0xDE00, u'3'})),
              QStringLiteral("123"));
    // The emoji is stored as two units, and each is a match of its own.
    EXPECT_EQ(StringUtils::notNumberRegExp().allMatches(QStringLiteral("\U0001F600")).size(), 2);
    EXPECT_TRUE(emojiRegExp().hasMatch(units({0xD83D, 0xD000})));
    EXPECT_FALSE(emojiRegExp().hasMatch(units({0xFDD1, 0xD000})));
    EXPECT_FALSE(emojiGroupsRegExp().hasMatch(units({0xD83D})));
    // The stray low half in front must not keep the whole pair after it from being found.
    EXPECT_TRUE(emojiGroupsRegExp().hasMatch(units({0xDE00, 0xD83D, 0xDE00})));
    const auto text = units({u'a', 0xDE00, u'b', u'c'});
    const auto word = singleWordRegExp().allMatches(text);
    // The lone surrogate at offset 1 is no part of a word, so it separates "a" from "bc", which
    // starts at 2.
    ASSERT_EQ(word.size(), 2);
    EXPECT_EQ(word[1].text(), QStringLiteral("bc"));
    EXPECT_EQ(word[1].start(), 2);
}

TEST(EcmaRegExpTest, aTranslationThatDoesNotCompileIsRejected) {
    // The bracket is never closed. The error comes from the constructor, not from a first search.
    EXPECT_THROW(EcmaRegExp(QStringLiteral("[a-"), {}, QStringLiteral("[a-")), ArgumentError);
}

TEST(EcmaRegExpTest, serverSelectionPatterns) {
    EXPECT_TRUE(devEnvRegExp().hasMatch(QStringLiteral("ann@") + developmentDomain()));
    // In ECMAScript "$" matches only at the very end, where PCRE2 by default also accepts the
    // place before a final line break.
    EXPECT_FALSE(devEnvRegExp().hasMatch(QStringLiteral("ann@") + developmentDomain() + QLatin1Char('\n')));
    EXPECT_TRUE(stgEnvRegExp().hasMatch(QStringLiteral("ann@org.test")));
    EXPECT_FALSE(stgEnvRegExp().hasMatch(QStringLiteral("ann@org.test\n")));
    EXPECT_FALSE(tstEnvRegExp().hasMatch(QStringLiteral("ann@org.abcdtest")));
    EXPECT_FALSE(tstEnvRegExp().hasMatch(QStringLiteral("ann@org.TEST")));
    EXPECT_TRUE(logsName().hasMatch(QStringLiteral("sip_raw_01.txt")));
    EXPECT_FALSE(logsName().hasMatch(QStringLiteral("sip_raw_01\rtxt")));
}

// ECMAScript moves on one unit after an empty match, where PCRE2's iterator first
// retries a non-empty match at the same place; a scan must follow ECMAScript there,
// also when empty matches start only after a run of non-empty ones.
TEST(EcmaRegExpTest, AScanAfterAnEmptyMatchMovesOnAsECMAScriptDoes) {
    const EcmaRegExp pattern(QStringLiteral("a*|b"), QString(), QStringLiteral("a*|b"));
    // In "baab" the branch "a*" matches empty at 0, so "b" is never tried there. The scan moves on
    // to 1 and takes "aa", then matches empty at 3 and once more at the end, 4.
    const struct {
        const char* text;
        std::vector<std::pair<qsizetype, QString>> matches; // as Node's matchAll gives them
    } cases[] = {
        {"baab", {{0, ""}, {1, "aa"}, {3, ""}, {4, ""}}},
        {"aab", {{0, "aa"}, {2, ""}, {3, ""}}},
        {"", {{0, ""}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<qsizetype, QString>> found;
        for (const EcmaRegExpMatch& match : pattern.allMatches(QString::fromLatin1(c.text))) {
            found.emplace_back(match.start(), match.text());
        }
        EXPECT_EQ(found, c.matches) << c.text;
    }
    // An empty match inserts a "-" and keeps the character after it, so each "b" survives and only
    // "aa" is replaced.
    EXPECT_EQ(pattern.replaceAll(QStringLiteral("baab"), QStringLiteral("-")), QStringLiteral("-b--b-"));
}

} // namespace
} // namespace orvo
