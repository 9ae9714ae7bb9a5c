/*
 * Turns base options and a path into one request and builds its address. compose() copies the
 * shared settings, apply() lays per-request choices over that copy, and uri() joins base URL, path
 * and query only when asked, so changes made before that call still count.
 */
#include "api/http/request_options.h"

#include <QUrlQuery>

namespace orvo {
namespace {

bool isAbsolute(const QString& path) {
    return path.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           path.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString joined(const QString& baseUrl, const QString& path) {
    if (isAbsolute(path) || baseUrl.isEmpty()) {
        return path;
    }
    if (path.isEmpty()) {
        return baseUrl;
    }
    const bool baseSlash = baseUrl.endsWith(QLatin1Char('/'));
    const bool pathSlash = path.startsWith(QLatin1Char('/'));
    if (baseSlash && pathSlash) {
        // "h/api/" and "/users" would double the slash, so the path's own is dropped.
        return baseUrl + path.mid(1);
    }
    // A path that starts with a query must follow the base directly: "h/api" and "?a=1" give
    // "h/api?a=1", while "users" gets a slash between.
    if (!baseSlash && !pathSlash && !path.startsWith(QLatin1Char('?'))) {
        return baseUrl + QLatin1Char('/') + path;
    }
    return baseUrl + path;
}

} // namespace

RequestOptions RequestOptions::compose(const BaseOptions& base, QString method, QString path) {
    RequestOptions options;
    options.method = std::move(method);
    options.baseUrl = base.baseUrl;
    options.path = std::move(path);
    options.headers = base.headers;
    options.contentType = base.contentType;
    options.connectTimeout = base.connectTimeout;
    options.receiveTimeout = base.receiveTimeout;
    options.sendTimeout = base.sendTimeout;
    return options;
}

void RequestOptions::apply(const Options& options) {
    if (options.responseType) {
        responseType = *options.responseType;
    }
    if (options.receiveTimeout) {
        receiveTimeout = *options.receiveTimeout;
    }
    if (options.sendTimeout) {
        sendTimeout = *options.sendTimeout;
    }
    if (options.contentType) {
        contentType = *options.contentType;
    }
    if (options.downloadPath) {
        downloadPath = *options.downloadPath;
    }
    if (options.flushDownload) {
        flushDownload = *options.flushDownload;
    }
    if (options.maxDownloadBytes) {
        maxDownloadBytes = *options.maxDownloadBytes;
    }
    // Headers are merged where the other settings are replaced: fields absent from `options` keep
    // their value.
    headers = headers.mergedWith(options.headers);
}

QString RequestOptions::uriWithoutQuery() const {
    // The path may bring its own query, so the text is cut at the first question mark.
    return joined(baseUrl, path).section(QLatin1Char('?'), 0, 0);
}

QUrl RequestOptions::uri() const {
    QString text = joined(baseUrl, path);
    if (!queryParameters.isEmpty()) {
        QString query;
        for (const auto& [key, value] : queryParameters) {
            if (!query.isEmpty()) {
                query += QLatin1Char('&');
            }
            // Encoding turns "&" and "=" inside a key or value into %26 and %3D, so they cannot
            // split a pair.
            query += QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(value));
        }
        // With "k=v" to add, "h/a" and "h/a?" both become "h/a?k=v", and "h/a?x=1" becomes
        // "h/a?x=1&k=v".
        const qsizetype mark = text.indexOf(QLatin1Char('?'));
        if (mark < 0) {
            text += QLatin1Char('?') + query;
        } else if (mark == text.size() - 1 || text.endsWith(QLatin1Char('&'))) {
            text += query;
        } else {
            text += QLatin1Char('&') + query;
        }
    }
    return QUrl(text);
}

} // namespace orvo
