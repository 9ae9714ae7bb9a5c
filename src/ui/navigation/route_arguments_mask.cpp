/*
 * Copies a route's JSON arguments and blanks the values that must stay out of the log.
 * maskRouteArguments walks the copy to any depth and leaves the original alone;
 * isMaskedRouteArgumentKey judges each object key it meets, first as a whole and then by the words
 * keyWords finds in it.
 */
#include "ui/navigation/route_arguments_mask.h"

#include <QRegularExpression>
#include <QStringList>

namespace orvo {
namespace {

const QStringList kSecretWords{
    QStringLiteral("password"), QStringLiteral("passwords"), QStringLiteral("passwd"),
    QStringLiteral("pin"),      QStringLiteral("pins"),      QStringLiteral("secret"),
    QStringLiteral("secrets"),  QStringLiteral("token"),     QStringLiteral("tokens"),
    QStringLiteral("code"),     QStringLiteral("codes"),     QStringLiteral("key"),
    QStringLiteral("keys"),     QStringLiteral("passcode"),  QStringLiteral("pincode")};

// Words of a key: split at separators and at lower-to-upper case changes.
QStringList keyWords(const QString& key) {
    static const QRegularExpression camel(QStringLiteral("([a-z0-9])([A-Z])"));
    static const QRegularExpression separators(QStringLiteral("[^A-Za-z0-9]+"));
    QString spaced = key;
    // "accessToken_id" becomes "access Token_id" here and then the words access, token and id.
    spaced.replace(camel, QStringLiteral("\\1 \\2"));
    return spaced.toLower().split(separators, Qt::SkipEmptyParts).join(u' ').split(u' ', Qt::SkipEmptyParts);
}

void maskInPlace(Json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A masked key loses its whole value, even an object or array, so the walk does not go
            // into it.
            if (isMaskedRouteArgumentKey(QString::fromStdString(it.key()))) {
                *it = "<SECRET>";
            } else {
                maskInPlace(*it);
            }
        }
    } else if (value.is_array()) {
        for (Json& item : value) {
            maskInPlace(item);
        }
    }
}

} // namespace

bool isMaskedRouteArgumentKey(const QString& key) {
    const QString lower = key.toLower();
    // These two count only as the entire key: "textSize" is not masked.
    if (lower == QLatin1String("text") || lower == QLatin1String("message")) {
        return true;
    }
    const QStringList words = keyWords(key);
    for (const QString& word : words) {
        // Whole words are compared, so "pinned" does not match "pin".
        if (kSecretWords.contains(word)) {
            return true;
        }
    }
    return false;
}

Json maskRouteArguments(const Json& arguments) {
    Json copy = arguments;
    maskInPlace(copy);
    return copy;
}

} // namespace orvo
