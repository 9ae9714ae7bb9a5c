#pragma once

#include "foundation/crypto/rsa_key_helper.h"

#include <QByteArray>
#include <QString>

namespace orvo {

// RSA with PKCS#1 v1.5 (type 2) padding over inputs of any length, block by
// block: k - 11 plaintext bytes per k-byte ciphertext block (245 and 256 for a
// 2048-bit key). Failures throw CryptoError with libcrypto's error text.
class CryptoRsa {
public:
    static QByteArray encryptBytes(const QByteArray& bytes, const RsaPublicKey& key);
    static QByteArray decryptBytes(const QByteArray& bytes, const RsaPrivateKey& key);

    // UTF-8 bytes of `text`, encrypted, in the 64-column base64 text form.
    static QString encryptToBase64(const QString& text, const RsaPublicKey& key);
    // The base64 text form decoded, decrypted and read as UTF-8 (strictly).
    static QString decryptFromBase64(const QString& text, const RsaPrivateKey& key);
    // As decryptFromBase64, with the decrypted bytes inflated as a zlib stream
    // before UTF-8 decoding; more than kMaxInflatedBytes inflated fails.
    static constexpr qsizetype kMaxInflatedBytes = 16 * 1024 * 1024;
    static QString decryptFromBase64ZLib(const QString& text, const RsaPrivateKey& key);
};

} // namespace orvo
