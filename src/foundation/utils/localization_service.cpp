/*
 * Chooses the entry of a localized list that best fits the user's language and returns its text or
 * the whole entry. init stores the application locale and the fallback text in one process-wide
 * Settings object, and both getters throw StateError until it has run. They share choose, which
 * prefers the application's language, then the device's, then the preferred ones, then the first
 * entry. System locales are read on first use and kept.
 */
#include "foundation/utils/localization_service.h"

#include "foundation/errors/argument_error.h"

#include <QLocale>

namespace orvo {
namespace {

// An absent value means not set yet: init fills the first two fields together, and the other two
// are filled on first use or by the test setter.
struct Settings {
    std::optional<QString> currentLocale;
    std::optional<QString> notFoundText;
    std::optional<QString> deviceLocale;
    std::optional<QStringList> preferredLocales;
};

Settings& settings() {
    static Settings state;
    return state;
}

// Deprecated two-letter codes and their current ones (IANA language subtag registry).
QString currentLanguageCode(QString code) {
    static const QList<std::pair<QString, QString>> replaced = {{QStringLiteral("in"), QStringLiteral("id")},
                                                                {QStringLiteral("iw"), QStringLiteral("he")},
                                                                {QStringLiteral("ji"), QStringLiteral("yi")},
                                                                {QStringLiteral("jw"), QStringLiteral("jv")},
                                                                {QStringLiteral("mo"), QStringLiteral("ro")}};
    // The table holds lower-case codes, so the case is folded before the lookup: "IW" becomes "iw"
    // and then "he".
    code = code.toLower();
    for (const auto& [old, current] : replaced) {
        if (code == old) {
            return current;
        }
    }
    return code;
}

// The language part of a locale text ("en_US", "en-US", "en"): its first two letters.
QString languageOf(const QString& locale) {
    // A text shorter than two characters, such as the locale name "C", gives an empty language,
    // which choose never matches.
    return locale.size() < 2 ? QString() : locale.left(2).toLower();
}

const Settings& requireInitialized() {
    // Must run before choose, which reads currentLocale without testing it.
    if (!settings().currentLocale) {
        throw StateError(QStringLiteral("LocalizationService is not initialized"));
    }
    return settings();
}

const QString& deviceLocale() {
    // The system is asked once; a later change of its locale is not seen until the settings are
    // reset.
    if (!settings().deviceLocale) {
        settings().deviceLocale = QLocale::system().name();
    }
    return *settings().deviceLocale;
}

const QStringList& preferredLocales() {
    if (!settings().preferredLocales) {
        settings().preferredLocales = QLocale::system().uiLanguages();
    }
    return *settings().preferredLocales;
}

std::optional<qsizetype> choose(const QList<LocalizedEntity>& entries) {
    if (entries.isEmpty()) {
        return std::nullopt;
    }
    // QLocale brings the stored text to the form "en_US" first, so the part before the underscore
    // is the language.
    const QString application =
        currentLanguageCode(QLocale(*settings().currentLocale).name().section(QLatin1Char('_'), 0, 0));
    const QString device = languageOf(deviceLocale());
    // A preferred locale's whole language code ("fil" of "fil-PH"), so that it never
    // matches an entry of another language that shares its first two letters ("fi").
    QStringList preferred;
    for (const QString& locale : preferredLocales()) {
        // Cuts at either separator: "zh-Hans-CN" gives "zh" and "pt_BR" gives "pt".
        preferred.append(locale.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower());
    }
    std::optional<qsizetype> deviceCandidate;
    std::optional<qsizetype> preferredCandidate;
    // The first entry in the application's language ends the walk at once. The candidates are
    // overwritten instead, so the last fitting entry wins: for entries de, fr, de with an Italian
    // application and a German device, index 2 is chosen. Among preferred languages the order of
    // the entries decides, not the order of preference.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString language = languageOf(entries[i].locale);
        if (language.isEmpty()) {
            continue; // no language part: it can neither stop the walk nor be a candidate
        }
        if (language == application) {
            return i;
        }
        if (language == device) {
            deviceCandidate = i;
        }
        if (preferred.contains(language)) {
            preferredCandidate = i;
        }
    }
    if (deviceCandidate) {
        return deviceCandidate;
    }
    if (preferredCandidate) {
        return preferredCandidate;
    }
    // The list is not empty here, so index 0 exists.
    return 0;
}

} // namespace

void LocalizationService::init(const QString& currentLocale, const QString& notFoundText) {
    if (settings().notFoundText) {
        throw StateError(QStringLiteral("LocalizationService is already initialized"));
    }
    settings().currentLocale = currentLocale;
    settings().notFoundText = notFoundText;
}

bool LocalizationService::isInitialized() {
    return settings().currentLocale.has_value();
}

QString LocalizationService::getString(const QList<LocalizedEntity>& entries,
                                       const std::optional<QString>& notFoundResult) {
    const Settings& state = requireInitialized();
    const std::optional<qsizetype> chosen = choose(entries);
    if (!chosen) {
        // Reached only for an empty list; the caller's own text goes before the one given to init.
        return notFoundResult ? *notFoundResult : *state.notFoundText;
    }
    return entries[*chosen].value;
}

std::optional<LocalizedEntity>
LocalizationService::getLocalizedEntity(const QList<LocalizedEntity>& entries) {
    requireInitialized();
    const std::optional<qsizetype> chosen = choose(entries);
    if (!chosen) {
        return std::nullopt;
    }
    return entries[*chosen];
}

void LocalizationService::resetForTesting() {
    // Also forgets the stored system locales and lets init be called again.
    settings() = Settings{};
}

void LocalizationService::setSystemLocalesForTesting(const QString& deviceLocale_,
                                                     const QStringList& preferred) {
    // Fills the stored values so that the system is not asked. init leaves them alone, so the two
    // calls may come in either order, but resetForTesting clears them.
    settings().deviceLocale = deviceLocale_;
    settings().preferredLocales = preferred;
}

} // namespace orvo
