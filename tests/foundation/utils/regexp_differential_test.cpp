// Every shared pattern against Node's own RegExp: the same inputs through our
// translation and through V8 must give the same matches and groups.
#include "foundation/utils/phone_number_parsing_constants.h"
#include "foundation/utils/regexp_utils.h"
#include "foundation/utils/string_utils.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

namespace orvo {
namespace {

// Pairs a pattern with the name shown in failures. A std::function lets free functions and static
// class members share one list.
struct NamedPattern {
    const char* name;
    std::function<const EcmaRegExp&()> get;
};

// The list is static, so its entries keep their addresses between calls. The test stores pointers
// to them and later compares those pointers to group results by pattern.
const QList<NamedPattern>& patterns() {
    static const QList<NamedPattern> list = {
        {"nonDigitsRegExp", nonDigitsRegExp},
        {"whiteSpacesRegExp", whiteSpacesRegExp},
        {"phoneRegExp", phoneRegExp},
        {"phoneStrictRegExp", phoneStrictRegExp},
        {"atLeastTwoWordsRegExp", atLeastTwoWordsRegExp},
        {"startWithEmptyStringRegExp", startWithEmptyStringRegExp},
        {"wordsDigitsSymbolsWhiteSpaceRegExp", wordsDigitsSymbolsWhiteSpaceRegExp},
        {"wordCharRegExp", wordCharRegExp},
        {"singleWordRegExp", singleWordRegExp},
        {"emailAddressRegex", emailAddressRegex},
        {"zipCodeRegex", zipCodeRegex},
        {"spacesInTextRegExp", spacesInTextRegExp},
        {"multiSpacesInTextRegExp", multiSpacesInTextRegExp},
        {"emojiRegExp", emojiRegExp},
        {"emojiGroupsRegExp", emojiGroupsRegExp},
        {"linkNumber", linkNumber},
        {"logsName", logsName},
        {"fileNameRegExp", fileNameRegExp},
        {"stgEnvRegExp", stgEnvRegExp},
        {"tstEnvRegExp", tstEnvRegExp},
        {"devEnvRegExp", devEnvRegExp},
        {"StringUtils::spacesRegexp", StringUtils::spacesRegexp},
        {"StringUtils::usaCountryCodeRegExp", StringUtils::usaCountryCodeRegExp},
        {"StringUtils::notNumberRegExp", StringUtils::notNumberRegExp},
        {"StringUtils::wordOrSpaceRegExp", StringUtils::wordOrSpaceRegExp},
        {"PhoneNumberParsingConstants::textLikeNumber", PhoneNumberParsingConstants::textLikeNumber},
        {"PhoneNumberParsingConstants::possiblePhoneNumber",
         PhoneNumberParsingConstants::possiblePhoneNumber},
    };
    return list;
}

// Builds text from raw UTF-16 units. Lone surrogates need this, because C++ does not accept them
// as universal character names in a literal.
QString units(std::initializer_list<char16_t> codeUnits) {
    QString text;
    for (const char16_t unit : codeUnits) {
        text += QChar(unit);
    }
    return text;
}

// Inputs aimed at the places where PCRE2 and ECMAScript part: line ends,
// Unicode spaces, case folding, non-ASCII word characters, surrogates.
QStringList inputs() {
    // Several texts appear with and without a final line feed, because a plain $ in PCRE2 also
    // matches just before it, while in ECMAScript it matches only at the very end. U+FEFF counts
    // as white space in ECMAScript, but U+0085, U+180E and U+200B do not. U+017F and U+212A fold
    // to s and k under Unicode case rules, which can separate the engines when case is ignored.
    const char16_t* const literals[] = {
        u"",
        u"abc",
        u"a b\tc\nd\ve\ff",
        u"x\u00A0y\u2003z\u3000w\uFEFFv\u1680u\u202Ft\u205Fs",
        u"\u0085 \u180E \u200B",
        u"line\n",
        u"line\r\n",
        u"a\rb",
        u"a\u2028b\u2029c",
        u"12345 67890",
        u"+1 (555) 123-4567",
        u"\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669 \u06F0\u06F1\u06F2",
        u"\uFF10\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17\uFF18\uFF19",
        u"\uFF0B1 \uFF15\uFF15\uFF15-\uFF11\uFF12\uFF13-\uFF14\uFF15\uFF16\uFF17 ok",
        u"\U0001F600 \U0001F642 \u2705 \u2600 \U0001F1FA\U0001F1F8 \U0001F44D\U0001F3FD",
        u"\U0001F468\u200D\U0001F469\u200D\U0001F467",
        u"\u00A9\u00AE\u2122 \U0001F9E1\U0001F680",
        u"\u017F K \u212A Stra\u00DFe \u00C9COLE \u00E9_\u00FC",
        u"\b backspace\b|+",
        u"Ann Marie/Lee",
        u"  leading",
        u"two words",
        u"user@example.com",
        u"a.b-c@mail.server.org",
        u"a@b.co\n",
        u"a@b.c",
        u"a@b.comabc",
        u"12345",
        u"12345-6789",
        u"12345\n",
        u"app_log_00.txt",
        u"sip_raw_01Xtxt",
        u"app_log_00.txt\n",
        u"sip_raw_01\ntxt",
        u"report.pdf",
        u"bad/name",
        u"\u2018quoted\u2019",
        u"a:b*c?d<e>f|g\"h\\i",
        u"john@x.q1test",
        u"john@x.abcdtest",
        u"a.test",
        u"a.test\n",
        u"a.TEST",
        u"x@dev.orvo.test",
        u"x@devXorvo.test",
        u"x@dev.orvo.test\n",
        u"x@orvo.test",
        u"x@orvoXtest",
        u"x@orvo.test\n",
        u"call 555-123-4567 now, or +1 555.123.4567; 1234567890123 too long",
        u"\u0661\u0662\u0663-\u0664\u0665\u0666-\u0667\u0668\u0669\u0660",
        u"(555)123-4567",
        u"(555) 123-4567 ext 12",
        u"+15551234567",
        u"+095551234567",
        u"+++5551234567",
        u"5551234567\n",
        u"1 555 123 4567",
        u"\b\b15551234567",
        u"hello, world! it\u2019s \u201Cfine\u201D",
    };
    QStringList list;
    for (const char16_t* literal : literals) {
        list << QString::fromUtf16(literal);
    }
    // Broken surrogate sequences: a high or low half alone, a high half before an ordinary unit,
    // and a high half before a complete pair. A search that steps by code point and one that steps
    // by code unit can report different positions here.
    list << units({0xD83D}) << units({u'a', 0xD83D, u'b'}) << units({0xDE00, u'x'}) << units({0xD83C, 0xD000})
         << units({0xD83D, 0xD83D, 0xDE00}) << units({0xD83E, 0xDFFF, 0xD83E}) << units({0xFDD0, 0xD000})
         << units({0xFDD1, 0xDE00, u' ', 0xD83D}) << units({u'1', 0xD800, u'2', u' ', 0xDBFF, 0xDBFF});
    return list;
}

// Every code unit outside printable ASCII as \uXXXX, so lone surrogates travel.
QString jsonString(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit < 0x20 || unit >= 0x7F || unit == u'"' || unit == u'\\') {
            out += QStringLiteral("\\u%1").arg(unit, 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out + QLatin1Char('"');
}

// The matches of a global search as node reports them: per match, per group,
// [start, end] or null.
const char* const kNodeScript = R"js(
const cases = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = cases.map(c => {
  const re = new RegExp(c.source, c.flags + 'gd');
  const matches = [];
  let m;
  while ((m = re.exec(c.input)) !== null) {
    matches.push(m.indices.map(span => span ? [span[0], span[1]] : null));
    if (m[0].length === 0) {
      const i = re.lastIndex;
      const pair = re.unicode && i + 1 < c.input.length &&
        c.input.charCodeAt(i) >= 0xD800 && c.input.charCodeAt(i) <= 0xDBFF &&
        c.input.charCodeAt(i + 1) >= 0xDC00 && c.input.charCodeAt(i + 1) <= 0xDFFF;
      re.lastIndex = i + (pair ? 2 : 1);
    }
  }
  return matches;
});
process.stdout.write(JSON.stringify(out));
)js";

// Produces the same JSON shape as the script, so that both results can be compared directly. A
// pattern without groups that finds one space in "a b" gives [[[1,2]]]: one match, holding one
// span, from 1 to 2.
nlohmann::json ourMatches(const EcmaRegExp& re, const QString& input) {
    nlohmann::json matches = nlohmann::json::array();
    for (const EcmaRegExpMatch& match : re.allMatches(input)) {
        nlohmann::json groups = nlohmann::json::array();
        // The upper bound is included because index 0 is the whole match and the groups follow
        // from 1.
        for (int i = 0; i <= match.groupCount(); ++i) {
            // A negative start marks a group that took no part in the match; the script writes
            // null for the same situation, which keeps it distinct from an empty group.
            if (match.groupStart(i) < 0) {
                groups.push_back(nullptr);
            } else {
                groups.push_back({match.groupStart(i), match.groupEnd(i)});
            }
        }
        matches.push_back(groups);
    }
    return matches;
}

// All pairs of pattern and input go to a single node process as one JSON array, which avoids
// starting node for each pair. The answers come back in the same order, so position i in the reply
// belongs to case i.
TEST(RegExpDifferentialTest, everyPatternMatchesAsNodeRegExpDoes) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        GTEST_SKIP() << "node is not installed";
    }
    struct Case {
        const NamedPattern* pattern;
        QString input;
    };
    QList<Case> cases;
    QString table = QStringLiteral("[");
    for (const NamedPattern& pattern : patterns()) {
        for (const QString& input : inputs()) {
            // The case list is still empty only for the first element, so every later one gets a
            // comma in front.
            if (!cases.isEmpty()) {
                table += QLatin1Char(',');
            }
            const EcmaRegExp& re = pattern.get();
            // Source and flags are taken from the pattern object itself, so node compiles the same
            // expression that our side was given.
            table += QStringLiteral("{\"source\":") + jsonString(re.source()) +
                     QStringLiteral(",\"flags\":") + jsonString(re.flags()) + QStringLiteral(",\"input\":") +
                     jsonString(input) + QLatin1Char('}');
            cases.append({&pattern, input});
        }
    }
    table += QLatin1Char(']');

    QProcess process;
    process.start(node, {QStringLiteral("-e"), QString::fromUtf8(kNodeScript)});
    ASSERT_TRUE(process.waitForStarted());
    process.write(table.toUtf8());
    // The script reads its input until end of file. Without closing the channel it would keep
    // waiting and the test would run into the timeout.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const nlohmann::json expected = nlohmann::json::parse(process.readAllStandardOutput().toStdString());
    // Guards the indexing below, which relies on one result for each case.
    ASSERT_EQ(expected.size(), static_cast<size_t>(cases.size()));

    int differences = 0;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const nlohmann::json ours = ourMatches(cases[i].pattern->get(), cases[i].input);
        // Compares the number of matches, their order and every group span. The parsed offsets are
        // unsigned and ours are signed, but nlohmann compares integers by value.
        if (ours != expected[i]) {
            ++differences;
            // The loop goes on after a difference so that one run lists them all. The input is
            // printed escaped, which makes control characters and odd spaces visible.
            ADD_FAILURE() << cases[i].pattern->name << " on " << jsonString(cases[i].input).toStdString()
                          << "\n  node: " << expected[i].dump() << "\n  ours: " << ours.dump();
        }
    }
    EXPECT_EQ(differences, 0) << "of " << cases.size() << " cases";
    // The table must exercise both outcomes for every pattern: some text
    // matched, and some with no non-empty match.
    for (const NamedPattern& pattern : patterns()) {
        // Counted from node's results, not ours, so this judges the choice of inputs independently
        // of the translation. A new pattern needs at least one input on each side.
        int matched = 0;
        int missed = 0;
        for (qsizetype i = 0; i < cases.size(); ++i) {
            if (cases[i].pattern == &pattern) {
                // m[0] is the span of the whole match, and equal start and end mean it is empty.
                // Empty matches count as missed, because a pattern that can match nothing would
                // otherwise succeed on every input.
                const bool any = std::any_of(expected[i].begin(), expected[i].end(),
                                             [](const nlohmann::json& m) { return m[0][0] != m[0][1]; });
                (any ? matched : missed)++;
            }
        }
        EXPECT_GT(matched, 0) << pattern.name << " never matches";
        EXPECT_GT(missed, 0) << pattern.name << " always matches";
    }
}

} // namespace
} // namespace orvo
