#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>
#include <source_location>

namespace orvo {

// The texts of one language, read from a JSON translation file.
//
// File form: nested objects whose leaves are texts, addressed by dotted keys
// ("message.event_message.to_group" is {"message": {"event_message": {"to_group": ...}}}).
// A plural entry is an object of CLDR categories ("zero", "one", "two", "few",
// "many", "other"; "other" is required); ICU's plural rules of the file's locale
// choose the category, and "other" stands in for a category the entry lacks.
// Placeholders are a name in braces: "{count}" in a plural text is the count in
// decimal, and `tr` with parameters replaces "{name}" by the value of "name". A
// placeholder without a value stays as written.
//
// A key that is missing (or names an object where a text is expected) yields the
// key itself and logs a warning that names the key, never a text.
class Translations {
public:
    // Parses the file's content; throws ArgumentError when it is not a JSON object
    // of texts and plural objects. `locale` is a BCP 47 or ICU locale id ("en", "pl").
    static Translations fromJson(const QByteArray& content, const QString& locale);
    // Reads a file (a resource path such as ":/assets/translations/en.json" too);
    // throws StateError when it cannot be read, ArgumentError as fromJson.
    static Translations fromFile(const QString& path, const QString& locale);
    // The application's compiled-in translation of a language.
    static Translations bundled(const QString& locale = QStringLiteral("en"));
    static QString bundledPath(const QString& locale);

    const QString& locale() const { return m_locale; }
    bool contains(const QString& key) const;

    QString tr(const QString& key, std::source_location caller = std::source_location::current()) const;
    QString tr(const QString& key, const QMap<QString, QString>& params,
               std::source_location caller = std::source_location::current()) const;
    QString plural(const QString& key, std::int64_t count,
                   std::source_location caller = std::source_location::current()) const;

    // The process-wide translations: set at start-up, read by whatever shows text.
    // `instance` throws StateError before one was set.
    static void setInstance(std::shared_ptr<const Translations> translations);
    static std::shared_ptr<const Translations> instance();
    static bool hasInstance();

private:
    // A leaf text, or the categories of a plural entry.
    struct Entry {
        QString text;
        QHash<QString, QString> forms;
        bool isPlural = false;
    };

    QString m_locale;
    QHash<QString, Entry> m_entries;
};

} // namespace orvo
