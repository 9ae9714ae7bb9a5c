/*
 * Draws random bytes from libcrypto and shapes sixteen of them into a UUID.
 */
#include "foundation/crypto/secure_random.h"

#include "foundation/crypto/crypto_error.h"
#include "foundation/crypto/openssl_support.h"

#include <openssl/rand.h>

namespace orvo {

QByteArray SecureRandom::bytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    // A count of 0 skips the source and gives an empty array.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1) {
        throw CryptoError(openssl::takeErrors(QStringLiteral("Random source failed")));
    }
    return out;
}

QString SecureRandom::uuidV4() {
    QByteArray raw = bytes(16);
    // Keeps the low four bits and fixes the high ones: 0xFF becomes 0x4F.
    raw[6] = static_cast<char>((raw[6] & 0x0f) | 0x40); // version 4
    // Fixes only the top two bits: 0xFF becomes 0xBF.
    raw[8] = static_cast<char>((raw[8] & 0x3f) | 0x80); // RFC 4122 variant
    const QByteArray hex = raw.toHex();
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' +
                               hex.mid(16, 4) + '-' + hex.mid(20));
}

} // namespace orvo
