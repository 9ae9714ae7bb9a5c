#pragma once

#include "api/http/http_error.h"
#include "api/http/http_headers.h"
#include "api/http/http_response.h"
#include "api/http/request_options.h"
#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The text of the REQUEST, RESPONSE and ERROR log lines of the REST client.
// Values of secret keys become "<SECRET>" at any depth, every text of a body becomes its
// length ("<12 chars>": bodies carry patients' names, addresses and messages), bodies are
// cut, and headers are never part of a line; positions are rounded.
class NetworkingLog {
public:
    static constexpr qsizetype kBodyLimit = 1024;
    static inline const QString kSecret = QStringLiteral("<SECRET>");

    // Whether a body key, query parameter or header names a password, PIN,
    // secret, token, verification code, private or encryption key.
    static bool isSecretKey(const QString& key);

    // Whether a body key holds a latitude or longitude, which a log line shows rounded to
    // 3 decimals (about 100 m): logs leave the device in error reports, and a visit's
    // position is a patient's home.
    static bool isPositionKey(const QString& key);
    // A number (or a text holding one) rounded to 3 decimals; anything else unchanged.
    static Json roundedPosition(const Json& value);

    // A copy of `value` in which every member with a secret key, in objects at any depth
    // (also inside lists), holds "<SECRET>", positions are rounded, and every other text
    // is replaced by its length.
    static Json hideDataSecrets(const Json& value);
    // Text that is itself JSON is masked as JSON; other text becomes its content type
    // ("TEXT" when none is known) and length only.
    static QString hideTextSecrets(const QString& text, const QString& contentType = {});

    // Maps as {key: value, ...}, lists as [a, b], texts unquoted.
    static QString textForm(const Json& value);
    // textForm(hideDataSecrets(value)) in one pass, without the masked copy.
    static QString maskedText(const Json& value);
    // "0:00:01.250000" for 1250 ms.
    static QString formatDuration(qint64 milliseconds);
    // The first 1024 characters of a body part, then "...(N more)".
    static QString cut(const QString& part);

    // Method, URL without its query, request id, duration and body.
    static QString plainRequestOptions(const RequestOptions& options, std::optional<qint64> durationMs = {});
    // The reply's request line with its duration and the reply body.
    static QString plainResponse(const HttpResponse& response);
    // "ERROR " and the failed request, the error message and the cut reply body.
    static QString errorLine(const HttpError& error);

    // The milliseconds since the request's "requestedAt", when it has one.
    static std::optional<qint64> durationOf(const RequestOptions& options);
};

} // namespace orvo
