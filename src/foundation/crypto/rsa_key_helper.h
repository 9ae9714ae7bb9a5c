#pragma once

#include <QByteArray>
#include <QString>

#include <openssl/types.h>

#include <memory>

namespace orvo {

// A libcrypto context made ready for one key's encryption or decryption, kept with the
// key so that each call does not fetch the algorithm and set the padding again.
struct RsaPreparedContext;

// A parsed RSA public key (modulus and public exponent). Copies share the key.
class RsaPublicKey {
public:
    // Throws CryptoError for a key under RsaKeyHelper::kMinimumBits.
    explicit RsaPublicKey(std::shared_ptr<EVP_PKEY> key);
    EVP_PKEY* pkey() const { return m_key.get(); }
    // The modulus length in bytes (k).
    int byteSize() const { return m_byteSize; }
    // Shared by copies; CryptoRsa uses it under its lock.
    RsaPreparedContext& prepared() const { return *m_prepared; }

private:
    std::shared_ptr<EVP_PKEY> m_key;
    int m_byteSize;
    std::shared_ptr<RsaPreparedContext> m_prepared;
};

// A parsed RSA private key. Copies share the key.
class RsaPrivateKey {
public:
    // Throws CryptoError for a key under RsaKeyHelper::kMinimumBits.
    explicit RsaPrivateKey(std::shared_ptr<EVP_PKEY> key);
    EVP_PKEY* pkey() const { return m_key.get(); }
    int byteSize() const { return m_byteSize; }
    // Shared by copies; CryptoRsa uses it under its lock.
    RsaPreparedContext& prepared() const { return *m_prepared; }

private:
    std::shared_ptr<EVP_PKEY> m_key;
    int m_byteSize;
    std::shared_ptr<RsaPreparedContext> m_prepared;
};

// PEM texts of RSA keys: the X.509 and PKCS#1 public forms, the PKCS#8 and
// PKCS#1 private forms. Parse errors, and keys under kMinimumBits, throw
// CryptoError.
class RsaKeyHelper {
public:
    static constexpr int kMinimumBits = 2048;

    static RsaPublicKey parsePublicKeyFromPem(const QString& pem);
    static RsaPrivateKey parsePrivateKeyFromPem(const QString& pem);
    // The DER bytes of a PEM text.
    static QByteArray decodePEM(const QString& pem);
    // The base64 body: blanks, LF and CR removed, then a leading begin line and
    // a trailing end line of the four kinds above.
    static QString removePemHeaderAndFooter(const QString& pem);
};

} // namespace orvo
