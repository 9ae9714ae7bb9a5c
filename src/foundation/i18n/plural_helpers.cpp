/*
 * Picks a translation key by suffix and looks it up as a plain text, so these forms are separate
 * entries and do not go through the language's plural rules.
 */
#include "foundation/i18n/plural_helpers.h"

namespace orvo {

QString pluralString(const Translations& translations, const QString& key,
                     const std::optional<QString>& value) {
    const bool filled = value && !value->isEmpty();
    // An empty value still takes "-0", but unlike an absent one it is substituted into the text.
    const QString fullKey = key + (filled ? QStringLiteral("-1") : QStringLiteral("-0"));
    if (!value) {
        return translations.tr(fullKey);
    }
    return translations.tr(fullKey, QMap<QString, QString>{{QStringLiteral("value"), *value}});
}

QString pluralValue(const Translations& translations, long long count, const QMap<QString, QString>& params) {
    // Negative counts also take "2".
    const QString suffix = count == 0   ? QStringLiteral("0")
                           : count == 1 ? QStringLiteral("1")
                                        : QStringLiteral("2");
    QMap<QString, QString> all{{QStringLiteral("value"), QString::number(count)}};
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        // Inserting replaces an existing entry, which lets the caller override the count, for
        // instance with a formatted number.
        all.insert(it.key(), it.value());
    }
    return translations.tr(QStringLiteral("label.files.modified-") + suffix, all);
}

} // namespace orvo
