/*
 * Loads a locale's JSON texts into a flat table of dotted keys and answers lookups from it.
 * Loading walks the nested objects once and sorts each value into a plain text or a set of plural
 * forms; anything else rejects the whole content. Lookups then fill in the parameters, and a
 * missing key is logged and returned as the text, so a gap shows on screen without stopping the
 * program. One shared table serves the process and must be set before it is asked for.
 */
#include "foundation/i18n/translations.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/icu_text.h"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <QFile>

#include <map>
#include <mutex>
#include <vector>

namespace orvo {
namespace {

const char* const kCategories[] = {"zero", "one", "two", "few", "many", "other"};

bool isCategory(const std::string& name) {
    for (const char* category : kCategories) {
        if (name == category) {
            return true;
        }
    }
    return false;
}

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// An object whose keys are all plural categories (and which has "other") is a
// plural entry; any other object is a level of nesting.
bool isPluralObject(const nlohmann::json& value) {
    // "other" is required because it is the fallback form when a count's own category has no text.
    if (!value.is_object() || value.empty() || !value.contains("other")) {
        return false;
    }
    for (const auto& [name, form] : value.items()) {
        // One key outside the categories, or one form that is not a string, makes the whole object
        // a nesting level.
        if (!isCategory(name) || !form.is_string()) {
            return false;
        }
    }
    return true;
}

QString substitute(QString text, const QMap<QString, QString>& params) {
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        // With name = "Ann", "Hi {name}" becomes "Hi Ann". A placeholder without a parameter stays
        // as written.
        text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
    }
    return text;
}

// ICU's rules of one locale, made once per locale and kept for the process.
QString pluralCategory(const QString& locale, std::int64_t count) {
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<icu::PluralRules>> rulesByLocale;
    // Held until the category is chosen, so both the search and the insertion into the shared map
    // are covered.
    const std::lock_guard lock(mutex);
    auto found = rulesByLocale.find(locale);
    if (found == rulesByLocale.end()) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale icuLocale = icu::Locale::forLanguageTag(locale.toStdString(), status);
        std::unique_ptr<icu::PluralRules> rules;
        if (U_SUCCESS(status)) {
            rules.reset(icu::PluralRules::forLocale(icuLocale, status));
        }
        // A failed locale is stored as a null entry, so ICU is not asked again and each later
        // count gets "other".
        if (U_FAILURE(status)) {
            rules.reset();
        }
        found = rulesByLocale.emplace(locale, std::move(rules)).first;
    }
    if (!found->second) {
        return QStringLiteral("other");
    }
    // In English 1 selects "one" and 5 selects "other"; in Russian 3 selects "few".
    return icu_text::fromIcu(found->second->select(static_cast<double>(count)));
}

std::shared_ptr<const Translations>& processInstance() {
    static std::shared_ptr<const Translations> instance;
    return instance;
}

} // namespace

Translations Translations::fromJson(const QByteArray& content, const QString& locale) {
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(content.constData(), content.constData() + content.size());
    } catch (const nlohmann::json::parse_error& e) {
        throw ArgumentError(QStringLiteral("translations for \"%1\" are not JSON: %2")
                                .arg(locale, QString::fromUtf8(e.what())));
    }
    if (!root.is_object()) {
        throw ArgumentError(QStringLiteral("translations for \"%1\" are not a JSON object").arg(locale));
    }
    Translations translations;
    translations.m_locale = locale;
    // Depth first over the nesting, building the dotted keys.
    std::vector<std::pair<QString, const nlohmann::json*>> pending = {{QString(), &root}};
    while (!pending.empty()) {
        // The pair is copied out because pop_back destroys the stored one.
        const auto [prefix, object] = pending.back();
        pending.pop_back();
        for (const auto& [name, value] : object->items()) {
            const QString key =
                prefix.isEmpty() ? fromUtf8(name) : prefix + QLatin1Char('.') + fromUtf8(name);
            if (value.is_string()) {
                translations.m_entries.insert(key, Entry{fromUtf8(value.get<std::string>()), {}, false});
            } else if (isPluralObject(value)) {
                Entry entry;
                entry.isPlural = true;
                for (const auto& [category, form] : value.items()) {
                    entry.forms.insert(fromUtf8(category), fromUtf8(form.get<std::string>()));
                }
                translations.m_entries.insert(key, std::move(entry));
            } else if (value.is_object()) {
                // The pointer refers into `root`, which must stay alive and unchanged until the
                // walk ends. For {"a":{"b":"x"}} the level is queued under "a" and its text is
                // stored as "a.b".
                pending.emplace_back(key, &value);
            } else {
                // Numbers, booleans, nulls and arrays end up here.
                throw ArgumentError(
                    QStringLiteral("translation \"%1\" of \"%2\" is neither a text nor an object")
                        .arg(key, locale));
            }
        }
    }
    return translations;
}

Translations Translations::fromFile(const QString& path, const QString& locale) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("Unable to load translations: ") + path);
    }
    return fromJson(file.readAll(), locale);
}

QString Translations::bundledPath(const QString& locale) {
    // The leading ":/" names a Qt resource, so the texts are read from the program itself and not
    // from disk.
    return QStringLiteral(":/assets/translations/") + locale + QStringLiteral(".json");
}

Translations Translations::bundled(const QString& locale) {
    return fromFile(bundledPath(locale), locale);
}

bool Translations::contains(const QString& key) const {
    return m_entries.contains(key);
}

QString Translations::tr(const QString& key, std::source_location caller) const {
    const auto found = m_entries.constFind(key);
    // A plural entry has no single text, so asking for it without a count is reported as missing
    // too.
    if (found == m_entries.constEnd() || found->isPlural) {
        AppLog::warn(QStringLiteral("Translation missing for key \"%1\" (%2)").arg(key, m_locale), {}, {},
                     caller);
        return key;
    }
    return found->text;
}

QString Translations::tr(const QString& key, const QMap<QString, QString>& params,
                         std::source_location caller) const {
    // The caller's location is passed on so that a warning points at the code that asked, not at
    // this overload.
    const QString text = tr(key, caller);
    // A missing key comes back as itself, and such a key is returned untouched, without
    // substitution.
    return text == key ? key : substitute(text, params);
}

QString Translations::plural(const QString& key, std::int64_t count, std::source_location caller) const {
    const auto found = m_entries.constFind(key);
    if (found == m_entries.constEnd() || !found->isPlural) {
        AppLog::warn(QStringLiteral("Plural translation missing for key \"%1\" (%2)").arg(key, m_locale), {},
                     {}, caller);
        return key;
    }
    // An explicit "zero" form is the text for nothing, whatever the language's own
    // rules call 0 (English files use it although CLDR English has no zero category).
    const QString zero = QStringLiteral("zero");
    // With a "zero" form, a count of 0 uses it; without one, English rules give "other".
    const QString category =
        count == 0 && found->forms.contains(zero) ? zero : pluralCategory(m_locale, count);
    // Falls back to "other" when the language's category has no form in the file; loading made
    // sure that "other" exists.
    const QString form = found->forms.value(category, found->forms.value(QStringLiteral("other")));
    return substitute(form, {{QStringLiteral("count"), QString::number(count)}});
}

void Translations::setInstance(std::shared_ptr<const Translations> translations) {
    processInstance() = std::move(translations);
}

// Returns a shared owner, so a caller's table stays alive even if another is installed meanwhile.
std::shared_ptr<const Translations> Translations::instance() {
    if (!processInstance()) {
        throw StateError(QStringLiteral("Translations are not loaded yet."));
    }
    return processInstance();
}

bool Translations::hasInstance() {
    return processInstance() != nullptr;
}

} // namespace orvo
