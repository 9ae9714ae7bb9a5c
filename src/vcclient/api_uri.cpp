/*
 * Builds the service's API root and request URLs, and flattens JSON objects into query strings. A
 * query takes two steps: queryPairs walks the object into name and value pairs, still unescaped,
 * and encodeQuery escapes and joins them.
 */
#include "vcclient/api_uri.h"

#include <QRegularExpression>

namespace orvo::vc {

ApiUri ApiUri::build(const QString& baseUrl) {
    static const QRegularExpression scheme(QStringLiteral("^http[s]?://"));
    QString base = baseUrl;
    if (!scheme.match(base).hasMatch()) {
        base.prepend(QStringLiteral("https://"));
    }
    ApiUri uri;
    uri.m_root = QUrl(base).resolved(QUrl(QStringLiteral("api/")));
    return uri;
}

QString ApiUri::resolve(const QString& servicePath, const QString& endpointPath) const {
    QString joinedPath = servicePath;
    if (!joinedPath.endsWith(QLatin1Char('/'))) {
        joinedPath += QLatin1Char('/');
    }
    joinedPath += endpointPath.startsWith(QLatin1Char('/')) ? endpointPath.mid(1) : endpointPath;
    // A service path that starts with a slash replaces the root's whole path and keeps just its
    // scheme and authority.
    return m_root.resolved(QUrl(joinedPath)).toString(QUrl::FullyEncoded);
}

namespace {

QString scalarText(const Json& value) {
    // Text is taken directly because dump would wrap it in quotes.
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    }
    return QString::fromStdString(value.dump());
}

// Recurses until it meets a scalar: {"page":{"ids":[1,2]}} gives page[ids][]=1 and page[ids][]=2.
// An empty list or object adds no pair.
void addPairs(QList<QPair<QString, QString>>& pairs, const QString& name, const Json& value) {
    if (value.is_array()) {
        for (const auto& element : value) {
            addPairs(pairs, name + QStringLiteral("[]"), element);
        }
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            addPairs(pairs, name + QLatin1Char('[') + QString::fromStdString(key) + QLatin1Char(']'), member);
        }
    } else {
        pairs.append({name, scalarText(value)});
    }
}

QString encodeComponent(const QString& text) {
    // Spaces are left out of the escaping so the next step can turn them into "+"; a literal plus
    // is already "%2B" by then. "a b+c" becomes "a+b%2Bc".
    QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(text, " "));
    encoded.replace(QLatin1Char(' '), QLatin1Char('+'));
    return encoded;
}

} // namespace

QList<QPair<QString, QString>> queryPairs(const Json& object) {
    QList<QPair<QString, QString>> pairs;
    if (object.is_object()) {
        for (const auto& [key, value] : object.items()) {
            addPairs(pairs, QString::fromStdString(key), value);
        }
    }
    return pairs;
}

QString encodeQuery(const QList<QPair<QString, QString>>& pairs) {
    QStringList parts;
    parts.reserve(pairs.size());
    for (const auto& [name, value] : pairs) {
        parts.append(encodeComponent(name) + QLatin1Char('=') + encodeComponent(value));
    }
    return parts.join(QLatin1Char('&'));
}

} // namespace orvo::vc
