#pragma once

#include "api/http/http_headers.h"
#include "api/http/request_options.h"
#include "domain/json/json.h"

#include <QByteArray>
#include <QString>

#include <variant>

namespace orvo {

// A decoded reply body: JSON for a JSON reply with a body (object, list, text,
// number, boolean), otherwise the body text (empty for an empty body), or the
// raw bytes when the request asked for them.
using ResponseData = std::variant<QString, Json, QByteArray>;

struct HttpResponse {
    RequestOptions requestOptions;
    int statusCode = 0;
    QString statusMessage;
    HttpHeaders headers;
    ResponseData data;

    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
    // The body as JSON; nullptr when it is text or bytes.
    const Json* json() const { return std::get_if<Json>(&data); }
    // The body text; the empty text for JSON and bytes.
    QString text() const;
    // Whether a body arrived (a non-empty text, any JSON, any bytes).
    bool hasBody() const;
};

} // namespace orvo
