/*
 * Pins down the text helpers of StringUtils by pairing inputs with exact expected results. Most
 * tests are tables walked by a loop: each row calls a helper directly, and a failure message names
 * the input, so one bad row does not hide the rest. Two tests need surroundings as well: file
 * naming runs under a fixed FakeClock, and the test of an over-long phone number starts AppLog in
 * a scratch folder and reads the log file back. That last test depends on order: initialize, run
 * the helper, flush, read, reset.
 */
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"
#include "foundation/utils/regexp_utils.h"
#include "foundation/utils/string_utils.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvo {
namespace {

// One row of the table below. `apply` is a std::function, so helpers that take one string and give
// one back can share a single loop; `operation` serves only the failure message.
struct TextCase {
    const char* operation;
    std::function<QString(const QString&)> apply;
    QString input;
    QString expected;
};

TEST(StringUtilsTest, textTransformations) {
    // These short names keep the table rows readable. Deducing `auto` from a bare function name
    // compiles only while that helper has a single overload; a second overload would make these
    // lines ambiguous.
    const auto slash = StringUtils::convertDigitOnlyNumberToSlashNumber;
    const auto abbreviation = StringUtils::toAbbreviation;
    const auto maskPhone = StringUtils::maskPhoneNumber;
    const auto maskEmail = StringUtils::maskEmail;
    const auto withoutType = StringUtils::fileNameWithoutType;
    const auto saveAsPdf = StringUtils::getFileNameForSaveAsPDF;
    const auto overflow = StringUtils::overflow;
    const auto overflowCyrillic = StringUtils::overflowCyrillic;
    const auto onlyEmoji = StringUtils::isOnlyEmoji;
    // U+200B, a zero-width space. overflowCyrillic is expected to put one before the text and one
    // after each grapheme cluster, so n clusters carry n + 1 of them: "ab" gets three, and an
    // empty string still gets one.
    const QString zw = QStringLiteral("\u200B");
    // Rules that the rows fix: the last ten digits are grouped 3-3-4 and what precedes them
    // becomes the country code, so 442079460958 gives +44 207-946-0958. A masked phone keeps its
    // last six digits, but "12" is masked entirely. A masked e-mail keeps the last two clusters
    // before the first @. An abbreviation takes the first and last word, and ß adds one S although
    // its full upper case is SS. fileNameWithoutType cuts at the last dot, getFileNameForSaveAsPDF
    // at the first. isOnlyEmoji returns text, not a flag.
    const QList<TextCase> cases = {
        {"convertToDigitsNumber", StringUtils::convertToDigitsNumber, QStringLiteral("+1 (555) 123-4567 ٣"),
         QStringLiteral("15551234567")},
        {"slash", slash, QStringLiteral("(555) 123-4567"), QStringLiteral("555-123-4567")},
        {"slash", slash, QStringLiteral("15551234567"), QStringLiteral("+1 555-123-4567")},
        {"slash", slash, QStringLiteral("1234567"), QStringLiteral("123-456-7")},
        {"slash", slash, QStringLiteral("442079460958"), QStringLiteral("+44 207-946-0958")},
        {"slash", slash, QStringLiteral("1234"), QStringLiteral("123-4")},
        {"slash", slash, QStringLiteral("no digits"), QString()},
        {"toAbbreviation", abbreviation, QStringLiteral(" ann  marie lee "), QStringLiteral("AL")},
        {"toAbbreviation", abbreviation, QStringLiteral("ann/lee"), QStringLiteral("AL")},
        {"toAbbreviation", abbreviation, QStringLiteral("x"), QStringLiteral("X")},
        {"toAbbreviation", abbreviation, QStringLiteral("   "), QString()},
        {"toAbbreviation", abbreviation, QStringLiteral("/ann/"), QStringLiteral("A")},
        {"toAbbreviation", abbreviation, QStringLiteral("/"), QString()},
        {"toAbbreviation", abbreviation, QStringLiteral("élan\u2003ßon"), QStringLiteral("ÉS")},
        {"toAbbreviation", abbreviation, QStringLiteral("\U0001F600 smile"), QStringLiteral("\U0001F600S")},
        {"maskPhoneNumber", maskPhone, QString(), QString()},
        {"maskPhoneNumber", maskPhone, QStringLiteral("5551234567"), QStringLiteral("●●●●234567")},
        {"maskPhoneNumber", maskPhone, QStringLiteral("12"), QStringLiteral("●●")},
        {"maskEmail", maskEmail, QStringLiteral("ab@x.com"), QStringLiteral("ab@x.com")},
        {"maskEmail", maskEmail, QStringLiteral("abcd@x.com"), QStringLiteral("●●cd@x.com")},
        {"maskEmail", maskEmail, QStringLiteral("a@x.com"), QStringLiteral("a@x.com")},
        {"maskEmail", maskEmail, QStringLiteral("no address"), QStringLiteral("no address")},
        {"maskEmail", maskEmail, QStringLiteral("abcdef@x@y"), QStringLiteral("●●●●ef@x@y")},
        {"fileNameWithoutType", withoutType, QStringLiteral("a.b.c"), QStringLiteral("a.b")},
        {"fileNameWithoutType", withoutType, QStringLiteral("name."), QStringLiteral("name")},
        {"fileNameWithoutType", withoutType, QStringLiteral("name"), QStringLiteral("name")},
        {"getFileNameForSaveAsPDF", saveAsPdf, QStringLiteral("report.final.docx"),
         QStringLiteral("report.pdf")},
        {"getFileNameForSaveAsPDF", saveAsPdf, QStringLiteral("report"), QStringLiteral("report.pdf")},
        {"overflow", overflow, QStringLiteral("a b  c\td"), QStringLiteral("a\u00A0b\u00A0\u00A0c\td")},
        {"overflowCyrillic", overflowCyrillic, QStringLiteral("ab"), zw + "a" + zw + "b" + zw},
        {"overflowCyrillic", overflowCyrillic, QString(), zw},
        // Both halves of a pair stay together, or the emoji would be lost.
        {"overflowCyrillic", overflowCyrillic, QStringLiteral("\U0001F600x"),
         zw + "\U0001F600" + zw + "x" + zw},
        // Grapheme clusters stay whole: ZWJ sequences, skin tones, flags,
        // variation selectors and combining marks.
        {"overflowCyrillic", overflowCyrillic, QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"),
         zw + "\U0001F468\u200D\U0001F469\u200D\U0001F467" + zw},
        {"overflowCyrillic", overflowCyrillic, QStringLiteral("\U0001F44D\U0001F3FDa"),
         zw + "\U0001F44D\U0001F3FD" + zw + "a" + zw},
        {"overflowCyrillic", overflowCyrillic, QStringLiteral("\U0001F1FA\U0001F1F8\U0001F1E9\U0001F1EA"),
         zw + "\U0001F1FA\U0001F1F8" + zw + "\U0001F1E9\U0001F1EA" + zw},
        {"overflowCyrillic", overflowCyrillic, QStringLiteral("\u2764\uFE0F"), zw + "\u2764\uFE0F" + zw},
        {"overflowCyrillic", overflowCyrillic, QStringLiteral("\u0438\u0306\u044F"),
         zw + "\u0438\u0306" + zw + "\u044F" + zw},
        {"maskEmail", maskEmail, QStringLiteral("a\U0001F600b@x.org"), QStringLiteral("●\U0001F600b@x.org")},
        {"maskEmail", maskEmail, QStringLiteral("\U0001F600bc@x.org"), QStringLiteral("●bc@x.org")},
        {"maskEmail", maskEmail, QStringLiteral("\U0001F600@x.org"), QStringLiteral("\U0001F600@x.org")},
        {"maskEmail", maskEmail, QStringLiteral("e\u0301ab@x.org"), QStringLiteral("●ab@x.org")},
        {"toAbbreviation", abbreviation, QStringLiteral("\U0001F1FA\U0001F1F8 team"),
         QStringLiteral("\U0001F1FA\U0001F1F8T")},
        {"toAbbreviation", abbreviation, QStringLiteral("\U0001F44D\U0001F3FD"),
         QStringLiteral("\U0001F44D\U0001F3FD")},
        {"isOnlyEmoji", onlyEmoji, QStringLiteral("\U0001F600"), QStringLiteral("\U0001F600 ")},
        {"isOnlyEmoji", onlyEmoji, QStringLiteral("\U0001F600\U0001F680"),
         QStringLiteral("\U0001F600\U0001F680 ")},
        {"isOnlyEmoji", onlyEmoji, QStringLiteral("\u2600"), QStringLiteral("\u2600")},
        {"isOnlyEmoji", onlyEmoji, QStringLiteral("\U0001F44D\U0001F3FD"),
         QStringLiteral("\U0001F44D\U0001F3FD")},
        {"isOnlyEmoji", onlyEmoji, QStringLiteral("\U0001F600a"), QStringLiteral("\U0001F600a")},
        {"isOnlyEmoji", onlyEmoji, QStringLiteral("ab"), QStringLiteral("ab")},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure. The printed operation
    // and input are what identify a row, since the rows share this one line.
    for (const TextCase& c : cases) {
        EXPECT_EQ(c.apply(c.input), c.expected) << c.operation << "(" << c.input.toStdString() << ")";
    }
}

TEST(StringUtilsTest, emojiTests) {
    // `single` and `multiple` exclude each other in these rows: one emoji is not "multiple", and
    // text with anything besides emoji is neither.
    struct EmojiCase {
        QString text;
        bool single;
        bool multiple;
    };
    // What counts is the visible emoji, not the code points: the family is five code points long
    // and still single. The signs © and ® are expected to count as no emoji, although Unicode
    // gives them the Emoji property.
    const QList<EmojiCase> cases = {
        {QStringLiteral("\U0001F600"), true, false},
        {QStringLiteral("\U0001F44D\U0001F3FD"), true, false},                       // skin tone
        {QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"), true, false}, // family
        {QStringLiteral("\U0001F1FA\U0001F1F8"), true, false},                       // flag
        {QStringLiteral("\u2600"), true, false},
        {QStringLiteral("\U0001F600\U0001F680"), false, true},
        {QStringLiteral("\U0001F600 \U0001F680"), false, false}, // the blank is no word boundary: it stays
        {QStringLiteral("\U0001F600a"), false, false},
        {QStringLiteral("\u00A9\u00AE"), false, false},
        {QStringLiteral("a"), false, false},
        {QString(), false, false},
    };
    for (const EmojiCase& c : cases) {
        EXPECT_EQ(StringUtils::isSingleEmoji(c.text), c.single) << c.text.toStdString();
        EXPECT_EQ(StringUtils::isMultipleEmojis(c.text), c.multiple) << c.text.toStdString();
    }
    // The emoji may stand anywhere among other text here, unlike in the two predicates above,
    // which judge the whole string. © again does not count.
    EXPECT_TRUE(StringUtils::containsEmoji(QStringLiteral("ok \U0001F680")));
    EXPECT_FALSE(StringUtils::containsEmoji(QStringLiteral("ok \u00A9")));
}

TEST(StringUtilsTest, namesAndSmallPredicates) {
    // Missing and empty names are dropped together with their separator, while a name of one blank
    // is kept. The five entries therefore shrink to "Ann", " " and "Lee", which join to "Ann,  ,
    // Lee" with two blanks between the commas.
    EXPECT_EQ(StringUtils::joinNames({QStringLiteral("Ann"), std::nullopt, QString(), QStringLiteral(" "),
                                      QStringLiteral("Lee")},
                                     QStringLiteral(", ")),
              QStringLiteral("Ann,  , Lee"));
    EXPECT_EQ(StringUtils::joinNames({std::nullopt}, QStringLiteral(", ")), QString());
    // An empty string is treated like an absent one and gives way to the default. A single blank
    // counts as a value, so the text is not trimmed before the check.
    EXPECT_EQ(StringUtils::valueOrDefault(QString(), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(StringUtils::valueOrDefault(std::nullopt, QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(StringUtils::valueOrDefault(QStringLiteral(" "), QStringLiteral("d")), QStringLiteral(" "));

    const QString d = QStringLiteral("Unknown");
    // The default replaces the name only when both halves are absent or empty. With only a last
    // name the joining blank stays in front, " Lee", whereas with only a first name no blank
    // follows.
    EXPECT_EQ(StringUtils::combineFirstAndLastName(std::nullopt, QStringLiteral("Lee"), d),
              QStringLiteral(" Lee"));
    EXPECT_EQ(StringUtils::combineFirstAndLastName(std::nullopt, std::nullopt, d), d);
    EXPECT_EQ(StringUtils::combineFirstAndLastName(QString(), std::nullopt, d), d);
    EXPECT_EQ(StringUtils::combineFirstAndLastName(QStringLiteral("Ann"), std::nullopt, d),
              QStringLiteral("Ann"));
    EXPECT_EQ(StringUtils::combineFirstAndLastName(QStringLiteral("Ann"), QStringLiteral("Lee"), d),
              QStringLiteral("Ann Lee"));

    // Digits alone are not enough: the two in "room 12" do not count as a number, while the longer
    // run in the first text does.
    EXPECT_TRUE(StringUtils::containsNumber(QStringLiteral("call 555 1234567")));
    EXPECT_FALSE(StringUtils::containsNumber(QStringLiteral("room 12")));

    // When one text is the start of the other, the result is the shorter length, and for equal
    // texts it is the full length, here 4, not a negative marker. A caller must therefore compare
    // the index with the length before reading a character there.
    EXPECT_EQ(StringUtils::firstDifferentCharacterIndex(QStringLiteral("abc"), QStringLiteral("abd")), 2);
    EXPECT_EQ(StringUtils::firstDifferentCharacterIndex(QStringLiteral("ab"), QStringLiteral("abc")), 2);
    EXPECT_EQ(StringUtils::firstDifferentCharacterIndex(QString(), QStringLiteral("x")), 0);
    EXPECT_EQ(StringUtils::firstDifferentCharacterIndex(QStringLiteral("same"), QStringLiteral("same")), 4);

    // The two patterns are read in opposite senses. With isValid a match of the given pattern
    // rejects the text, so "123" passes the non-digit pattern; with fileNameRegExp a match accepts
    // the name. The typographic apostrophe U+2019 is enough to make a file name fail.
    EXPECT_TRUE(StringUtils::isValid(QStringLiteral("report 1.pdf"), nonDigitsRegExp()) == false);
    EXPECT_TRUE(StringUtils::isValid(QStringLiteral("123"), nonDigitsRegExp()));
    EXPECT_TRUE(fileNameRegExp().hasMatch(QStringLiteral("report 1.pdf")));
    EXPECT_FALSE(fileNameRegExp().hasMatch(QStringLiteral("a\u2019b")));
}

TEST(StringUtilsTest, fileNameFromExtNamesTheKindAndTheLocalTime) {
    // The clock is not passed to fileNameFromExt; it takes effect by existing, so it has to stay
    // in scope during the loop below. A QDateTime built without a zone is local time, which makes
    // the expected stamps independent of the machine's zone.
    FakeClock clock(QDateTime(QDate(2024, 3, 7), QTime(14, 25, 1)));
    // The stamp reads month-day-year, then hours, minutes and seconds: 7 March 2024, 14:25:01
    // gives 03-07-24_142501. A leading dot is optional and is not doubled in the result. The kind
    // is looked up case-sensitively, so ".JPG" falls back to "file" like the unlisted "mov", and
    // the extension keeps its spelling.
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("jpg"), QStringLiteral("photo-03-07-24_142501.jpg")},
        {QStringLiteral(".png"), QStringLiteral("photo-03-07-24_142501.png")},
        {QStringLiteral(".jpeg"), QStringLiteral("photo-03-07-24_142501.jpeg")},
        {QStringLiteral(".mp4"), QStringLiteral("audio-03-07-24_142501.mp4")},
        {QStringLiteral("m4a"), QStringLiteral("audio-03-07-24_142501.m4a")},
        {QStringLiteral(".aac"), QStringLiteral("audio-03-07-24_142501.aac")},
        {QStringLiteral("pdf"), QStringLiteral("document-03-07-24_142501.pdf")},
        {QStringLiteral(".txt"), QStringLiteral("document-03-07-24_142501.txt")},
        {QStringLiteral("yaml"), QStringLiteral("barcode-03-07-24_142501.yaml")},
        {QStringLiteral(".yml"), QStringLiteral("barcode-03-07-24_142501.yml")},
        {QStringLiteral(".JPG"), QStringLiteral("file-03-07-24_142501.JPG")},
        {QStringLiteral("mov"), QStringLiteral("file-03-07-24_142501.mov")},
    };
    for (const auto& [ext, expected] : cases) {
        EXPECT_EQ(StringUtils::fileNameFromExt(ext), expected) << ext.toStdString();
    }
}

TEST(StringUtilsTest, withForwardSlashesTurnsEveryBackslash) {
    // Replacement is one for one, without collapsing: the second literal holds two backslashes in
    // a row and yields two slashes. The temporary vector lives until the loop ends because the
    // range-for binds it to a reference.
    for (const auto& [given, expected] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("C:\\Users\\ada\\scan.png"), QStringLiteral("C:/Users/ada/scan.png")},
             {QStringLiteral("/tmp/a\\\\b.jpg"), QStringLiteral("/tmp/a//b.jpg")},
             {QStringLiteral("/tmp/plain.jpg"), QStringLiteral("/tmp/plain.jpg")},
             {QString(), QString()}}) {
        EXPECT_EQ(StringUtils::withForwardSlashes(given), expected) << given.toStdString();
    }
}

TEST(StringUtilsTest, extractPhoneNumbers) {
    // Matches come back as they were written and in text order. The second row holds the same ten
    // digits in three spellings and expects three entries, so neither normalizing nor removal of
    // duplicates takes place.
    const QList<std::pair<QString, QStringList>> cases = {
        {QStringLiteral("call 555-123-4567 now"), {QStringLiteral("555-123-4567")}},
        {QStringLiteral("(555) 123-4567 or 555.123.4567, again 555-123-4567"),
         {QStringLiteral("(555) 123-4567"), QStringLiteral("555.123.4567"), QStringLiteral("555-123-4567")}},
        // More than ten digits: only with the US country code in front.
        {QStringLiteral("15551234567"), {QStringLiteral("15551234567")}},
        {QStringLiteral("25551234567"), {}},
        {QStringLiteral("no numbers, only 12 and 345"), {}},
        {QStringLiteral("1234567890123"), {}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(StringUtils::extractPhoneNumbers(text), expected) << text.toStdString();
    }
}

TEST(StringUtilsTest, aTooLongNumberIsLoggedByItsLengthOnly) {
    // Declared before the log is started, so that the folder is removed only after AppLog has been
    // reset below.
    test::ScratchSupportDir support;
    AppLog::initialize();
    EXPECT_TRUE(StringUtils::extractPhoneNumbers(QStringLiteral("ref 1234567890123 here")).isEmpty());
    // The file is read right after this; a message still waiting to be written would be missing
    // from it.
    AppLog::flushLogsFile();
    const QString log = test::readText(support.file(QStringLiteral("logs/app_log_00.txt")));
    // The text is already in `log`, so the logger can be reset before the checks, and a failing
    // check cannot leave it running into the next test.
    AppLog::resetForTesting();
    EXPECT_TRUE(log.contains(QStringLiteral("Phone number is too long: 13 digits"))) << log.toStdString();
    // A phone number is personal data, so the log may tell its length, 13, but not the digits
    // themselves.
    EXPECT_FALSE(log.contains(QStringLiteral("1234567890123")));
}

} // namespace
} // namespace orvo
