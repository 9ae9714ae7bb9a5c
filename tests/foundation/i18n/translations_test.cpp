/*
 * Checks how texts are looked up by key, using a small JSON fixture, the bundled English file and
 * the process-wide instance. The lookup tests build a Translations from the fixture and a locale
 * name, then ask tr for a plain text or plural for a form chosen by a count. One fixture serves
 * all the locales, so differing plural results come from the locale's rules and not from the data.
 * A failed lookup gives back the key and logs a warning, while input that cannot be loaded throws.
 */
#include "foundation/errors/argument_error.h"
#include "foundation/i18n/translations.h"
#include "support/silent_failures.h"
#include "support/test_support.h"
#include "support/texts.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Polish has one, few, many and other; Arabic adds zero and two.
const QByteArray kFiles = R"json({
  "a": {"b": {"c": "deep"}, "plain": "Hello {name}"},
  "files": {"one": "{count} plik", "few": "{count} pliki", "many": "{count} plików", "other": "{count} pliku"},
  "books": {"zero": "no books", "one": "a book", "two": "two books", "few": "{count} books (few)",
            "many": "{count} books (many)", "other": "{count} books"},
  "onlyOther": {"other": "{count} things"}
})json";

TEST(TranslationsTest, dottedKeysReachNestedTexts) {
    const Translations t = Translations::fromJson(kFiles, QStringLiteral("pl"));
    // Each dot steps one object deeper: "a", then "b", then the text under "c".
    EXPECT_EQ(t.tr(QStringLiteral("a.b.c")), QStringLiteral("deep"));
    EXPECT_EQ(t.tr(QStringLiteral("a.plain"), {{QStringLiteral("name"), QStringLiteral("Ann")}}),
              QStringLiteral("Hello Ann"));
    // A placeholder without a matching argument stays in the text, braces included.
    EXPECT_EQ(t.tr(QStringLiteral("a.plain")), QStringLiteral("Hello {name}"));
}

TEST(TranslationsTest, pluralFormsFollowTheLocalesCldrRules) {
    struct Case {
        const char* locale;
        const char* key;
        std::int64_t count;
        const char* expected;
    };
    // Polish takes "few" for counts ending in 2 to 4 except 12 to 14, so 22 gives "pliki" but 12
    // gives "plików". Arabic goes by the last two digits: 3 to 10 are "few", 11 to 99 "many", and
    // 100 ends in 00, which leaves "other".
    const Case cases[] = {
        {"pl", "files", 1, "1 plik"},
        {"pl", "files", 2, "2 pliki"},
        {"pl", "files", 5, "5 plików"},
        {"pl", "files", 22, "22 pliki"},
        {"pl", "files", 0, "0 plików"},
        {"pl", "files", 12, "12 plików"},
        {"ar", "books", 0, "no books"},
        {"ar", "books", 1, "a book"},
        {"ar", "books", 2, "two books"},
        {"ar", "books", 3, "3 books (few)"},
        {"ar", "books", 11, "11 books (many)"},
        {"ar", "books", 100, "100 books"},
        // An explicit zero form is the text for 0 in every language; without one
        // the language's rules choose.
        {"en", "books", 0, "no books"},
        {"pl", "books", 0, "no books"},
        {"en", "onlyOther", 0, "0 things"},
        {"en", "books", 1, "a book"},
        {"en", "books", 2, "2 books"},
        // A category the entry lacks falls back to "other".
        {"en", "onlyOther", 1, "1 things"},
        // An unknown locale has only "other".
        {"xx-invalid-locale-tag", "books", 1, "1 books"},
    };
    for (const Case& c : cases) {
        const Translations t = Translations::fromJson(kFiles, QString::fromLatin1(c.locale));
        // No arguments are passed, so plural has to fill {count} from the count itself. The
        // expected text is read as UTF-8 because of the "ó" in "plików".
        EXPECT_EQ(t.plural(QString::fromLatin1(c.key), c.count), QString::fromUtf8(c.expected))
            << c.locale << " " << c.key << " " << c.count;
    }
}

TEST(TranslationsTest, aMissingKeyYieldsTheKeyAndAWarningNamingOnlyTheKey) {
    test::allowMissingTextsAndRoutes();
    const Translations t = Translations::fromJson(kFiles, QStringLiteral("en"));
    test::LogCapture log;
    EXPECT_EQ(t.tr(QStringLiteral("a.missing")), QStringLiteral("a.missing"));
    EXPECT_EQ(t.tr(QStringLiteral("a.b")), QStringLiteral("a.b"));     // an object, not a text
    EXPECT_EQ(t.tr(QStringLiteral("files")), QStringLiteral("files")); // a plural used as a text
    // The reverse mismatch: the key exists but holds a plain text, which has no forms to choose
    // from.
    EXPECT_EQ(t.plural(QStringLiteral("a.plain"), 2), QStringLiteral("a.plain"));
    EXPECT_EQ(t.plural(QStringLiteral("nothing"), 2), QStringLiteral("nothing"));
    EXPECT_EQ(log.count(QStringLiteral("a.missing"), AppLogLevel::warn), 1);
    // Three tr calls and two plural calls failed above, one warning each. The search text drops
    // its first letter, so it matches with or without a capital.
    EXPECT_EQ(log.count(QStringLiteral("ranslation missing for key"), AppLogLevel::warn), 5);
    // "Hello" begins the text stored under a.plain, which the failed plural lookup must not quote
    // in the log.
    EXPECT_FALSE(log.contains(QStringLiteral("Hello")));
}

TEST(TranslationsTest, filesThatAreNotTranslationsAreRejected) {
    // Three kinds of bad content: JSON that breaks off, an array at the top level, and a number
    // where a text or a nested object belongs.
    EXPECT_THROW(Translations::fromJson("{\"a\": ", QStringLiteral("en")), ArgumentError);
    EXPECT_THROW(Translations::fromJson("[\"a\"]", QStringLiteral("en")), ArgumentError);
    EXPECT_THROW(Translations::fromJson("{\"a\": {\"b\": 3}}", QStringLiteral("en")), ArgumentError);
    // Failing to load the file itself is a StateError, which keeps it apart from the ArgumentError
    // for bad content.
    EXPECT_THROW(
        Translations::fromFile(QStringLiteral(":/assets/translations/none.json"), QStringLiteral("en")),
        StateError);
}

TEST(TranslationsTest, theBundledEnglishFileHasTheEventAndGroupTexts) {
    const Translations t = Translations::bundled();
    EXPECT_EQ(t.locale(), QStringLiteral("en"));
    for (const char* key :
         {"message.event_message.you_have", "message.event_message.yourself", "message.event_message.oneself",
          "message.event_message.you", "message.event_message.has", "message.event_message.to_conversation",
          "message.event_message.to_group", "message.event_message.added", "message.event_message.removed",
          "message.event_message.and", "message.event_message.from_group", "label.unknown",
          "message.event_message.generation_failed", "label.group_type_title.role",
          "label.group_type_title.org_group", "label.group_type_title.subgroup",
          "label.group_type_title.on_call_group", "label.group_type_title.msg_group"}) {
        // contains accepts plural entries as well as plain texts: the role title in this list is a
        // plural, as the checks below show.
        EXPECT_TRUE(t.contains(QString::fromLatin1(key))) << key;
    }
    EXPECT_EQ(t.plural(QStringLiteral("label.group_type_title.role"), 1), QStringLiteral("Role · 1 member"));
    EXPECT_EQ(t.plural(QStringLiteral("label.group_type_title.role"), 2), QStringLiteral("Role · 2 members"));
}

TEST(TranslationsTest, theProcessInstanceMustBeSetBeforeUse) {
    // The shared main loads English before every test: this one is about the time before.
    const test::RawTextKeys none;
    // These two checks must come before setInstance. hasInstance reports the empty state without
    // throwing, whereas instance throws instead of handing back a null pointer.
    EXPECT_FALSE(Translations::hasInstance());
    EXPECT_THROW(Translations::instance(), StateError);
    Translations::setInstance(std::make_shared<Translations>(Translations::bundled()));
    EXPECT_EQ(Translations::instance()->tr(QStringLiteral("label.unknown")), QStringLiteral("Unknown"));
}

} // namespace
} // namespace orvo
