#pragma once

#include "foundation/async/task.h"
#include "foundation/crypto/aes_result.h"
#include "foundation/crypto/rsa_key_helper.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace orvo {

// The signed-in user's RSA key pair (PEM texts as given, and parsed once) and
// the entry point of message and file cryptography. One instance is installed
// process-wide at sign-in and cleared at sign-out; the installed instance is
// used on the interface thread only. Other instances (the catch-up worker's)
// are built directly and not installed.
class CryptoUtil {
public:
    // Parses both keys; throws CryptoError when either cannot be read.
    CryptoUtil(QString publicKeyPem, QString privateKeyPem);

    // Parses the pair and installs it, replacing any earlier instance.
    static void initialize(const QString& publicKeyPem, const QString& privateKeyPem);
    // The installed instance; throws StateError "Call Crypto.initialize before
    // using instance." when none is installed.
    static std::shared_ptr<CryptoUtil> instance();
    static bool isInitialized();
    // Forgets the installed instance (sign-out).
    static void reset();

    // Lower-case hex MD5 of the text's UTF-8 bytes, or of bytes.
    static QString generateMd5(const QString& text);
    static QString generateMd5FromBytes(const QByteArray& bytes);
    // Lower-case hex SHA-1 of bytes.
    static QString generateSha1FromBytes(const QByteArray& bytes);

    // Encrypts a file with AES-256-CBC under a fresh random key and IV on a
    // worker thread; the result holds the key string and the ciphertext's MD5.
    static Task<AESResult> aesEncryptFile(QString sourcePath, QString destinationPath);
    // Decrypts a file with the key string; the result holds the given key
    // string and the plain bytes' MD5. Fails with "Failed to read file
    // content", "Wrong key passed" or libcrypto's error.
    static Task<AESResult> aesDecryptFile(QString encryptedPath, QString destinationPath, QString keyString);

    // The plain PEM of a pass-phrase-protected private key (PKCS#8 or the
    // traditional Proc-Type form; the output keeps the input's form), or absent
    // when the pass phrase does not open it.
    static std::optional<QString> privateKeyRePassword(const QString& encryptedPem,
                                                       const QString& passPhrase);

    // Replaces the held pair; on a parse error the old pair stays.
    void update(const QString& publicKeyPem, const QString& privateKeyPem);

    const QString& publicKeyPem() const { return m_publicKeyPem; }
    const QString& privateKeyPem() const { return m_privateKeyPem; }
    const RsaPublicKey& publicKey() const { return m_publicKey; }
    const RsaPrivateKey& privateKey() const { return m_privateKey; }

    // MD5 of the public PEM text exactly as held: the key hash (X-hash).
    QString publicKeyMd5() const;

    QString encryptToBase64(const QString& text) const;
    // The held key when `publicKeyPem` equals the held text, else the PEM parsed
    // (once: the last few contacts' keys are kept parsed).
    QString encryptToBase64WithKey(const QString& text, const QString& publicKeyPem) const;
    QString decryptFromBase64(const QString& cipherText) const;
    // The held key when `privateKeyPem` equals the held text, else the PEM parsed.
    QString decryptFromBase64WithKey(const QString& cipherText, const QString& privateKeyPem) const;
    QString decryptFromBase64ZLib(const QString& cipherText) const;

private:
    RsaPublicKey contactPublicKey(const QString& publicKeyPem) const;

    QString m_publicKeyPem;
    QString m_privateKeyPem;
    RsaPublicKey m_publicKey;
    RsaPrivateKey m_privateKey;
    // Parsing a PEM key costs more than encrypting a message with it.
    mutable std::mutex m_contactKeysMutex;
    mutable QHash<QString, RsaPublicKey> m_contactKeys;
};

} // namespace orvo
