/*
 * Checks how LocalizationService picks one text from a list of locale and value pairs, and what it
 * does with an empty list or before it is initialised. The service keeps its settings for the
 * whole process, so the fixture resets it before each start and after each test. A table of cases
 * then runs against a freshly started service.
 */
#include "foundation/utils/localization_service.h"

#include "foundation/errors/argument_error.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Keeps order and duplicates as written, since both decide the result in some of the cases below.
QList<LocalizedEntity> entries(std::initializer_list<std::pair<const char*, const char*>> list) {
    QList<LocalizedEntity> result;
    for (const auto& [locale, value] : list) {
        result.append({QString::fromUtf8(locale), QString::fromUtf8(value)});
    }
    return result;
}

class LocalizationServiceTest : public ::testing::Test {
protected:
    ~LocalizationServiceTest() override { LocalizationService::resetForTesting(); }
    // The reset comes first because a second init without it throws StateError, and the table test
    // calls this once per case.
    void start(const char* application, const char* device, QStringList preferred = {}) {
        LocalizationService::resetForTesting();
        LocalizationService::setSystemLocalesForTesting(QString::fromUtf8(device), preferred);
        LocalizationService::init(QString::fromUtf8(application), QStringLiteral("not found"));
    }
};

TEST_F(LocalizationServiceTest, ChoosesTheApplicationThenTheDeviceThenAPreferredLanguageThenTheFirst) {
    struct Case {
        const char* application;
        const char* device;
        QStringList preferred;
        QList<LocalizedEntity> list;
        QString expected;
    };
    // Languages are compared as whole codes without their region: "de" finds "de_DE", but "e" does
    // not stand for "en", nor "fi" for "fil". Between different regions of one language the
    // earlier entry wins, while of two entries with the same locale the later value wins. An
    // application language of "iw" finds "he_IL", yet an "iw" entry is not found for "he".
    // Preferred languages are tried in order and may use a dash or an underscore.
    const Case cases[] = {
        {"de", "en_US", {}, entries({{"en_US", "en"}, {"de_DE", "de"}}), QStringLiteral("de")},
        {"en", "es_ES", {}, entries({{"fr", "fr"}, {"es", "es"}}), QStringLiteral("es")},
        {"en", "ja_JP", {}, entries({{"fr", "fr"}, {"it", "it"}}), QStringLiteral("fr")},
        {"en", "en_US", {}, entries({{"en_GB", "gb"}, {"en_US", "us"}}), QStringLiteral("gb")},
        {"fr", "de_DE", {}, entries({{"de", "A"}, {"en", "en"}, {"de", "B"}}), QStringLiteral("B")},
        {"ja",
         "ko_KR",
         {QStringLiteral("pt-BR"), QStringLiteral("it-IT")},
         entries({{"fr", "fr"}, {"it", "it"}}),
         QStringLiteral("it")},
        {"he", "en_US", {}, entries({{"en", "en"}, {"iw", "old"}}), QStringLiteral("en")},
        {"iw", "ja_JP", {}, entries({{"en", "en"}, {"he_IL", "he"}}), QStringLiteral("he")},
        {"en", "de_DE", {}, entries({{"e", "short"}, {"de", "de"}}), QStringLiteral("de")},
        {"ja",
         "ko_KR",
         {QStringLiteral("fil-PH")},
         entries({{"en", "en"}, {"fi", "fi"}}),
         QStringLiteral("en")},
        {"ja",
         "ko_KR",
         {QStringLiteral("fr_CA")},
         entries({{"en", "en"}, {"fr", "fr"}}),
         QStringLiteral("fr")},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The case number is added to failure messages, since both expectations are shared by the
        // whole table.
        SCOPED_TRACE(index++);
        start(c.application, c.device, c.preferred);
        EXPECT_EQ(LocalizationService::getString(c.list), c.expected);
        EXPECT_EQ(LocalizationService::getLocalizedEntity(c.list)->value, c.expected);
    }
}

TEST_F(LocalizationServiceTest, EmptyListsAndTheUninitialisedService) {
    LocalizationService::resetForTesting();
    // Being uninitialised is reported even for an empty list, where no lookup would be needed.
    EXPECT_THROW(LocalizationService::getString({}), StateError);
    EXPECT_THROW(LocalizationService::getLocalizedEntity({}), StateError);
    start("en", "en_US");
    EXPECT_EQ(LocalizationService::getString({}), QStringLiteral("not found"));
    // A text passed with the call takes precedence over the one given to init.
    EXPECT_EQ(LocalizationService::getString({}, QStringLiteral("none")), QStringLiteral("none"));
    EXPECT_FALSE(LocalizationService::getLocalizedEntity({}));
    EXPECT_THROW(LocalizationService::init(QStringLiteral("de"), QStringLiteral("again")), StateError);
    // The rejected second init has not replaced the first fallback text.
    EXPECT_EQ(LocalizationService::getString({}), QStringLiteral("not found"));
}

} // namespace
} // namespace orvo
