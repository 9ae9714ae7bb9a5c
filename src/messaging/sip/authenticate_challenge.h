#pragma once

#include <QString>

#include <optional>

namespace orvo {

// A digest challenge taken from a WWW-Authenticate header.
struct AuthenticateChallenge {
    QString realm;
    QString nonce;

    bool operator==(const AuthenticateChallenge&) const = default;

    // Reads realm="..." and nonce="..." (both required; the scheme word is not
    // checked). Absent when either is missing.
    static std::optional<AuthenticateChallenge> fromHeader(const QString& wwwAuthenticate);

    // The Authorization value: a digest over the first 25 hexadecimal
    // characters of the password's MD5, without qop, cnonce, nonce count,
    // algorithm or opaque parameters.
    QString response(const QString& username, const QString& uri, const QString& password,
                     const QString& method) const;
};

} // namespace orvo
