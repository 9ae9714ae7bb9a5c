/*
 * Lets a test talk to the local service through the application's own HttpClient. Construction
 * points the client at the service and pins its certificate by fingerprint; the longer constructor
 * then signs in through call() and stores the token. From then on call() adds that token to each
 * request and returns the awaited response.
 */
#pragma once

#include "api/http/http_client.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QSslCertificate>

#include <optional>
#include <stdexcept>

namespace orvo::test {

// The service's REST side as the window speaks to it: signed in (a bearer) when given an
// e-mail and password, else only trusting the service's certificate.
struct RestSession {
    explicit RestSession(LocalService& service) {
        http.baseOptions()->baseUrl = service.baseUrl();
        const QString fingerprint = service.fingerprint();
        // The SHA-1 digest is turned into upper-case hex pairs joined by colons, such as AB:CD,
        // because it is compared as text with the service's fingerprint. The lambda holds its own
        // copy of that string.
        http.setBadCertificateCallback([fingerprint](const QSslCertificate& certificate, const QString&,
                                                     int) {
            return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha1).toHex(':').toUpper()) ==
                   fingerprint;
        });
    }
    // Delegating first matters: the sign-in below already needs the base URL and the pinned
    // certificate.
    RestSession(LocalService& service, const QString& email, const QString& password)
        : RestSession(service) {
        const HttpResponse signedIn = call(QStringLiteral("POST"), QStringLiteral("/sign_in"),
                                           Json{{"provider", "credentials"},
                                                {"identifier", email.toStdString()},
                                                {"secret", password.toStdString()}});
        if (signedIn.statusCode != 200) {
            throw std::runtime_error("sign-in refused");
        }
        token = json::requireString(json::requireObject(*signedIn.json(), "data"), "access_token");
    }
    HttpResponse call(const QString& method, const QString& path, std::optional<Json> body = std::nullopt,
                      std::optional<ResponseType> responseType = std::nullopt) {
        RequestOptions options = http.compose(method, path);
        if (body) {
            options.data = std::move(*body);
        }
        if (responseType) {
            options.responseType = *responseType;
        }
        // Empty during the sign-in itself, which therefore goes out without an Authorization
        // header.
        if (!token.isEmpty()) {
            options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
        }
        return await(http.fetch(options));
    }
    HttpClient http;
    QString token;
};

} // namespace orvo::test
