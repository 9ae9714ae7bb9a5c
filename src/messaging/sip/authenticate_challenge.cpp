/*
 * Parses a digest challenge and computes the Authorization value that answers it, by chained MD5
 * hashes over the credentials, the method and the URI.
 */
#include "messaging/sip/authenticate_challenge.h"

#include "foundation/crypto/crypto_util.h"

#include <QRegularExpression>

namespace orvo {
namespace {

QString quoted(const QString& value) {
    return QLatin1Char('"') + value + QLatin1Char('"');
}

} // namespace

std::optional<AuthenticateChallenge> AuthenticateChallenge::fromHeader(const QString& wwwAuthenticate) {
    // The capture needs at least one character, so realm="" counts as missing and yields no
    // challenge.
    static const QRegularExpression realmPattern(QStringLiteral("realm=\"([^\"]+)\""));
    static const QRegularExpression noncePattern(QStringLiteral("nonce=\"([^\"]+)\""));
    const auto realm = realmPattern.match(wwwAuthenticate);
    const auto nonce = noncePattern.match(wwwAuthenticate);
    if (!realm.hasMatch() || !nonce.hasMatch()) {
        return std::nullopt;
    }
    return AuthenticateChallenge{realm.captured(1), nonce.captured(1)};
}

QString AuthenticateChallenge::response(const QString& username, const QString& uri, const QString& password,
                                        const QString& method) const {
    // Standard digest authentication hashes the password itself at this place, so a stock digest
    // routine gives a different result.
    const QString secretPart = CryptoUtil::generateMd5(password).left(25);
    const QString ha1 =
        CryptoUtil::generateMd5(username + QLatin1Char(':') + realm + QLatin1Char(':') + secretPart);
    // The method is hashed in, so a value computed for REGISTER does not fit a MESSAGE.
    const QString ha2 = CryptoUtil::generateMd5(method + QLatin1Char(':') + uri);
    const QString digest = CryptoUtil::generateMd5(ha1 + QLatin1Char(':') + nonce + QLatin1Char(':') + ha2);
    return QStringLiteral("Digest username=") + quoted(username) + QStringLiteral(", realm=") +
           quoted(realm) + QStringLiteral(", nonce=") + quoted(nonce) + QStringLiteral(", uri=") +
           quoted(uri) + QStringLiteral(", response=") + quoted(digest);
}

} // namespace orvo
