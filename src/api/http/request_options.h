#pragma once

#include "api/http/cancel_token.h"
#include "api/http/form_data.h"
#include "api/http/http_headers.h"
#include "domain/json/json.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

namespace orvo {

// What the reply body is decoded into (see HttpResponse).
enum class ResponseType {
    json,  // JSON for a JSON content type with a body, else text
    plain, // always text
    bytes, // the raw bytes
};

// A request body: none, a JSON value, text, raw bytes, or a multipart form.
using RequestBody = std::variant<std::monostate, Json, QString, QByteArray, FormData>;

using ProgressCallback = std::function<void(qint64 done, qint64 total)>;

// The options that every request of a client starts from. Clients built on one
// shared object see each other's changes (base URL, "Authorization") at once.
struct BaseOptions {
    QString baseUrl;
    QString contentType = QStringLiteral("application/json");
    std::chrono::milliseconds connectTimeout{60000};
    std::chrono::milliseconds receiveTimeout{60000};
    std::optional<std::chrono::milliseconds> sendTimeout;
    HttpHeaders headers;
};

// Per-request changes to the base options.
struct Options {
    std::optional<ResponseType> responseType;
    std::optional<std::chrono::milliseconds> receiveTimeout;
    std::optional<std::chrono::milliseconds> sendTimeout;
    std::optional<QString> contentType;
    // Streams a successful body into this file (see RequestOptions::downloadPath).
    std::optional<QString> downloadPath;
    std::optional<bool> flushDownload;
    std::optional<qint64> maxDownloadBytes;
    HttpHeaders headers;
};

// One request, composed from the base options at the moment it is made.
struct RequestOptions {
    QString method = QStringLiteral("GET");
    QString baseUrl;
    QString path;
    QList<QPair<QString, QString>> queryParameters;
    HttpHeaders headers;
    RequestBody data;
    QString contentType;
    ResponseType responseType = ResponseType::json;
    std::chrono::milliseconds connectTimeout{60000};
    std::chrono::milliseconds receiveTimeout{60000};
    std::optional<std::chrono::milliseconds> sendTimeout;
    std::optional<CancelToken> cancelToken;
    ProgressCallback onReceiveProgress;
    ProgressCallback onSendProgress;
    // When set, the reply body is written to this file instead of being kept. It appears
    // there only once complete, whatever happens to the client.
    QString downloadPath;
    // Whether the downloaded file is flushed to the disk before it appears. Off for a copy
    // of what the server keeps, checked where it is opened: a power loss may then leave
    // it torn, and it is fetched again.
    bool flushDownload = true;
    // A downloaded body longer than this fails the request as it passes the mark
    // (announced or not) and leaves no file; 0 sets no bound.
    qint64 maxDownloadBytes = 0;
    // Redirects to another origin (https only) this request may follow. A request
    // that carries credentials keeps 0: it follows redirects within its origin only.
    int offOriginRedirects = 0;
    // Tags the hooks attach (request id, start time).
    Json extra = Json::object();

    static RequestOptions compose(const BaseOptions& base, QString method, QString path);
    void apply(const Options& options);

    bool hasBody() const { return !std::holds_alternative<std::monostate>(data); }
    // The base URL and the path joined (an absolute path stands alone), with
    // the query parameters percent-encoded and appended.
    QUrl uri() const;
    // The same without the query: safe to show anywhere.
    QString uriWithoutQuery() const;
};

} // namespace orvo
