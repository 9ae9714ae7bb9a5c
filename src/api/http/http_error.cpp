/*
 * Names the failure kinds and builds the errors that a request ends with. The two factories fix
 * the kind and texts for a bad status and for a broken connection, and the text form joins the
 * kind and the message only.
 */
#include "api/http/http_error.h"

namespace orvo {

QString toName(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::connectTimeout:
        return QStringLiteral("connectTimeout");
    case HttpErrorKind::sendTimeout:
        return QStringLiteral("sendTimeout");
    case HttpErrorKind::receiveTimeout:
        return QStringLiteral("receiveTimeout");
    case HttpErrorKind::badResponse:
        return QStringLiteral("badResponse");
    case HttpErrorKind::cancel:
        return QStringLiteral("cancel");
    case HttpErrorKind::other:
        break;
    }
    // `other` and a value outside the enumeration both end here, so each path returns a name.
    return QStringLiteral("other");
}

HttpError::HttpError(RequestOptions requestOptions, HttpErrorKind kind, QString message, QString cause,
                     std::optional<HttpResponse> response)
    : m_requestOptions(std::move(requestOptions))
    , m_kind(kind)
    , m_message(std::move(message))
    , m_cause(std::move(cause))
    , m_response(std::move(response)) {}

HttpError HttpError::badResponse(HttpResponse response) {
    const QString text = QStringLiteral("Http status error [%1]").arg(response.statusCode);
    // Copied out first: `response` is moved in the call below, and the order in which a call's
    // arguments are set up is not fixed.
    RequestOptions request = response.requestOptions;
    return HttpError(std::move(request), HttpErrorKind::badResponse, text, text, std::move(response));
}

HttpError HttpError::socketError(RequestOptions requestOptions, QString message) {
    QString cause = message;
    HttpError error(std::move(requestOptions), HttpErrorKind::other, std::move(message), std::move(cause));
    // The constructor leaves this false, so only errors made here count as socket failures.
    error.m_socketError = true;
    return error;
}

QString HttpError::toString() const {
    return QStringLiteral("HttpError [") + toName(m_kind) + QStringLiteral("]: ") + m_message;
}

} // namespace orvo
