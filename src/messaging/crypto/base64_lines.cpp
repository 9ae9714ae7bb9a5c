/*
 * Writes bytes as base64 text in lines of 64 characters and reads such text back, throwing
 * CryptoError on malformed input.
 */
#include "messaging/crypto/base64_lines.h"

#include "messaging/crypto/crypto_error.h"

namespace orvo {

namespace {
constexpr qsizetype kLineLength = 64;
} // namespace

QString Base64Lines::encode(const QByteArray& bytes) {
    const QByteArray plain = bytes.toBase64();
    // 48 bytes give exactly 64 characters and stay without a line break; 49 give 68, so two lines,
    // each ending in one.
    if (plain.size() <= kLineLength) {
        return QString::fromLatin1(plain);
    }
    QByteArray lines;
    lines.reserve(plain.size() + plain.size() / kLineLength + 1);
    for (qsizetype at = 0; at < plain.size(); at += kLineLength) {
        lines.append(plain.mid(at, kLineLength));
        lines.append('\n');
    }
    return QString::fromLatin1(lines);
}

QByteArray Base64Lines::decode(const QString& text) {
    QString joined = text;
    // Line feeds are the one thing removed; a carriage return stays and fails the strict decoding
    // below.
    joined.remove(QLatin1Char('\n'));
    // Anything beyond Latin-1 cannot be base64; toLatin1 would turn it into '?'.
    for (const QChar c : joined) {
        if (c.unicode() > 0x7f) {
            throw CryptoError(QStringLiteral("Invalid base64 text"));
        }
    }
    auto decoded = QByteArray::fromBase64Encoding(
        joined.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        throw CryptoError(QStringLiteral("Invalid base64 text"));
    }
    return std::move(decoded.decoded);
}

} // namespace orvo
