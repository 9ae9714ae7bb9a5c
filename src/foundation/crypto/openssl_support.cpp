/*
 * Wraps the libcrypto calls for key ownership, error texts, digests and global state. The error
 * queue belongs to the calling thread, so takeErrors must run on the thread where the call failed.
 */
#include "foundation/crypto/openssl_support.h"

#include "foundation/crypto/crypto_error.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <QStringList>

namespace orvo::openssl {

// Takes over the caller's reference: the last copy frees the key, and the caller must not.
std::shared_ptr<EVP_PKEY> sharePkey(EVP_PKEY* key) {
    return std::shared_ptr<EVP_PKEY>(key, PkeyFree{});
}

QString takeErrors(const QString& fallback) {
    QStringList texts;
    // ERR_get_error removes the oldest error and returns 0 once none is left, which ends the loop.
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        texts.append(QString::fromLatin1(buffer));
    }
    return texts.isEmpty() ? fallback : texts.join(QStringLiteral("; "));
}

QString hexDigest(const EVP_MD* md, const QByteArray& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &length, md, nullptr) != 1) {
        // Only a broken libcrypto installation gets here (no default provider).
        throw CryptoError(takeErrors(QStringLiteral("Digest failed")));
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

void clearErrors() {
    ERR_clear_error();
}

void keepStateUntilExit() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace orvo::openssl
