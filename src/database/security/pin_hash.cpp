/*
 * Turns a PIN into a text record that carries its own parameters, and checks PINs against such
 * records. matches repeats the derivation with the iteration count and salt read from the record,
 * so records made with another count still verify after kIterations changes.
 */
#include "database/security/pin_hash.h"

#include "foundation/async/run_on_worker.h"
#include "foundation/errors/argument_error.h"

#include <QByteArray>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace orvo {
namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
const QString kScheme = QStringLiteral("pbkdf2-sha256");

QByteArray derive(const QString& pin, const QByteArray& salt, int iterations) {
    const QByteArray secret = pin.toUtf8();
    QByteArray out(kHashBytes, '\0');
    // OpenSSL returns 1 on success; on anything else the zero-filled buffer must not pass for a
    // hash.
    if (PKCS5_PBKDF2_HMAC(secret.constData(), static_cast<int>(secret.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes,
                          reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw StateError(QStringLiteral("PIN hashing failed"));
    }
    return out;
}

} // namespace

QString PinHash::hash(const QString& pin) {
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1) {
        throw StateError(QStringLiteral("No random bytes for a PIN salt"));
    }
    return QStringLiteral("%1$%2$%3$%4")
        .arg(kScheme)
        .arg(kIterations)
        .arg(QString::fromLatin1(salt.toBase64()),
             QString::fromLatin1(derive(pin, salt, kIterations).toBase64()));
}

bool PinHash::isHash(const QString& stored) {
    // Looks at the prefix only; matches does the full check of the parts.
    return stored.startsWith(kScheme + QLatin1Char('$'));
}

bool PinHash::matches(const QString& pin, const QString& stored) {
    const QStringList parts = stored.split(QLatin1Char('$'));
    // Base64 has no '$', so a record made by hash splits into exactly four parts.
    if (parts.size() != 4 || parts[0] != kScheme) {
        return false;
    }
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1) {
        return false;
    }
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    // The length is checked first because the comparison below reads kHashBytes from both buffers.
    if (salt.isEmpty() || expected.size() != kHashBytes) {
        return false;
    }
    const QByteArray actual = derive(pin, salt, iterations);
    // Takes the same time wherever the first differing byte is.
    return CRYPTO_memcmp(actual.constData(), expected.constData(), kHashBytes) == 0;
}

Task<QString> PinHash::hashAsync(QString pin) {
    co_return co_await runOnWorker([pin] { return hash(pin); });
}

Task<QStringList> PinHash::matchingAsync(QString pin, QStringList stored) {
    co_return co_await runOnWorker([pin, stored] {
        QStringList found;
        // Every record has its own salt, so each well-formed candidate costs a full derivation.
        for (const QString& candidate : stored) {
            if (matches(pin, candidate)) {
                found << candidate;
            }
        }
        return found;
    });
}

} // namespace orvo
