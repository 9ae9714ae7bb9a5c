#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvo {

// One text of a list the virtual-conversation service sends in several languages:
// a locale text ("en", "en_US") and the value.
struct LocalizedEntity {
    QString locale;
    QString value;
    bool operator==(const LocalizedEntity&) const = default;
};

// Picks the entry of a localized list to show: the application's language, else
// the operating system's, else any language the user prefers, else the first.
class LocalizationService {
public:
    // Stores the application's current locale and the text of an empty list. Once
    // per process; a second call throws StateError.
    static void init(const QString& currentLocale, const QString& notFoundText);
    static bool isInitialized();

    // Both throw StateError "LocalizationService is not initialized" before `init`.
    static QString getString(const QList<LocalizedEntity>& entries,
                             const std::optional<QString>& notFoundResult = std::nullopt);
    static std::optional<LocalizedEntity> getLocalizedEntity(const QList<LocalizedEntity>& entries);

    // Tests: forget `init`, and replace the operating system's locale and preferred
    // locales (taken from the system on first use otherwise).
    static void resetForTesting();
    static void setSystemLocalesForTesting(const QString& deviceLocale, const QStringList& preferredLocales);
};

} // namespace orvo
