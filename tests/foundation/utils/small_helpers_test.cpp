/*
 * Checks which plural text the helpers choose and which parameters they fill in, and how a MIME
 * type is found from a file name. The plural tests share one small set of translations whose texts
 * differ for each key, so the result shows both the chosen key and the values passed.
 */
#include "foundation/i18n/plural_helpers.h"
#include "foundation/utils/mime_type_utils.h"

#include <QMimeDatabase>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Placeholders without a matching parameter stay in the text, which lets a test tell a missing
// value from an empty one.
Translations pluralTexts() {
    return Translations::fromJson(R"json({
        "label": {"files": {"modified-0": "none ({value})", "modified-1": "one ({value})",
                            "modified-2": "{value} files by {who}"}},
        "hint-0": "empty [{value}]", "hint-1": "filled [{value}]"})json",
                                  QStringLiteral("en"));
}

TEST(PluralHelpersTest, PluralStringPicksTheKeyByTheValueAndPassesIt) {
    const Translations t = pluralTexts();
    EXPECT_EQ(pluralString(t, QStringLiteral("hint"), QStringLiteral("x")), QStringLiteral("filled [x]"));
    EXPECT_EQ(pluralString(t, QStringLiteral("hint"), QString()), QStringLiteral("empty []"))
        << "an empty value still passes \"value\"";
    EXPECT_EQ(pluralString(t, QStringLiteral("hint")), QStringLiteral("empty [{value}]"))
        << "no value, no parameter";
}

TEST(PluralHelpersTest, PluralValueUsesZeroOneOrMany) {
    const Translations t = pluralTexts();
    const QMap<QString, QString> who{{QStringLiteral("who"), QStringLiteral("Ann")}};
    EXPECT_EQ(pluralValue(t, 0), QStringLiteral("none (0)"));
    EXPECT_EQ(pluralValue(t, 1), QStringLiteral("one (1)"));
    EXPECT_EQ(pluralValue(t, 2, who), QStringLiteral("2 files by Ann"));
    EXPECT_EQ(pluralValue(t, 27, who), QStringLiteral("27 files by Ann"));
    // The count still selects the key, so 27 leads to "modified-2"; only the text put in for
    // {value} changes.
    EXPECT_EQ(pluralValue(t, 27,
                          {{QStringLiteral("value"), QStringLiteral("many")},
                           {QStringLiteral("who"), QStringLiteral("Bo")}}),
              QStringLiteral("many files by Bo"))
        << "a given value replaces the count";
}

TEST(MimeTypeUtilsTest, KnownExtensionsResolveOthersFallBack) {
    const QMimeDatabase db;
    // Only the name matters: the folder in the second case does not exist, and its upper-case
    // extension is still recognised. A missing or unknown extension gives the general binary type.
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "application/pdf"},
        {"/no/such/dir/photo.PNG", "image/png"},
        {"notes", "application/octet-stream"},
        {"archive.zzqq", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(resolveMimeTypeOrDefault(db, QString::fromLatin1(name)), QString::fromLatin1(type)) << name;
    }
}

} // namespace
} // namespace orvo
