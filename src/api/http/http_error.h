#pragma once

#include "api/http/http_response.h"
#include "api/http/request_options.h"
#include "foundation/errors/exception.h"

#include <QString>

#include <optional>

namespace orvo {

// Why a request failed, in this order (the order is the numbering).
enum class HttpErrorKind {
    connectTimeout,
    sendTimeout,
    receiveTimeout,
    badResponse, // a reply with a status outside 200 to 299
    cancel,      // the request's cancellation token was cancelled
    other,       // socket errors, refused certificates, closed clients, undecodable replies
};

QString toName(HttpErrorKind kind);

// The failure of every request of an HttpClient: the request, the reply when
// one arrived, the kind, a message and the cause's text.
class HttpError : public Exception {
public:
    HttpError(RequestOptions requestOptions, HttpErrorKind kind, QString message, QString cause = {},
              std::optional<HttpResponse> response = std::nullopt);

    static HttpError badResponse(HttpResponse response);
    // The connection itself failed (refused, reset, host or proxy unreachable, no
    // network): no reply, kind other, and `isSocketError` true.
    static HttpError socketError(RequestOptions requestOptions, QString message);

    const RequestOptions& requestOptions() const { return m_requestOptions; }
    const std::optional<HttpResponse>& response() const { return m_response; }
    HttpErrorKind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    const QString& cause() const { return m_cause; }
    // The reply's status code, or 0 without a reply.
    int statusCode() const { return m_response ? m_response->statusCode : 0; }
    // True only when the connection failed at the socket; a refused certificate, a
    // closed client, a timeout or a reply never counts.
    bool isSocketError() const { return m_socketError; }

    // "HttpError [kind]: message"; never holds headers or bodies.
    QString toString() const override;

private:
    RequestOptions m_requestOptions;
    HttpErrorKind m_kind;
    QString m_message;
    QString m_cause;
    std::optional<HttpResponse> m_response;
    bool m_socketError = false;
};

} // namespace orvo
