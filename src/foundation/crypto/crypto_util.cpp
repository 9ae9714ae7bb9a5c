/*
 * Holds an RSA key pair, parsed and as PEM text, and offers hashing, message encryption and file
 * encryption around it. Message calls use the held key when the given PEM equals its text,
 * otherwise they parse the other PEM, and then pass to CryptoRsa. File calls are coroutines that
 * do the AES work on a worker and turn a failed outcome into a CryptoError. A process-wide
 * instance has to be installed by initialize before instance is called; the static functions for
 * hashing and files need none. Const calls may fill a cache of parsed contact keys, guarded by a
 * mutex.
 */
#include "foundation/crypto/crypto_util.h"

#include "foundation/async/run_on_worker.h"
#include "foundation/crypto/aes_file_worker.h"
#include "foundation/crypto/base64_lines.h"
#include "foundation/crypto/crypto_error.h"
#include "foundation/crypto/crypto_rsa.h"
#include "foundation/crypto/openssl_support.h"
#include "foundation/crypto/secure_random.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

namespace orvo {

namespace {

// A function-local static is built on first use, which avoids depending on the order in which
// globals are initialised.
std::shared_ptr<CryptoUtil>& installed() {
    static std::shared_ptr<CryptoUtil> instance;
    return instance;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Hands the pass phrase to libcrypto's PEM reader.
int passPhraseCallback(char* buffer, int size, int /*rwflag*/, void* userData) {
    // A phrase that does not fit is refused with -1 rather than cut short. The returned length
    // tells libcrypto where it ends, so no terminator is copied.
    const auto* phrase = static_cast<const QByteArray*>(userData);
    if (phrase->size() > size) {
        return -1;
    }
    std::memcpy(buffer, phrase->constData(), static_cast<size_t>(phrase->size()));
    return static_cast<int>(phrase->size());
}

// The 32-byte key and 16-byte IV encode to 44 and 24 characters, below the 64 at which Base64Lines
// adds line feeds, so they are added here. The whole string has 44 + 2 + 24 + 1 = 71 characters.
QString keyString(const QByteArray& key, const QByteArray& iv) {
    return Base64Lines::encode(key) + QStringLiteral("\n|") + Base64Lines::encode(iv) + QStringLiteral("\n");
}

// OPENSSL_cleanse is used because a plain memset before the buffer is freed may be optimised away.
// The array keeps its size.
void wipe(QByteArray& bytes) {
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
}

} // namespace

// Members are initialised in the order they are declared, so the PEM texts must stay declared
// before the keys: the parsers read the members, as the parameters have been moved from by then.
CryptoUtil::CryptoUtil(QString publicKeyPem, QString privateKeyPem)
    : m_publicKeyPem(std::move(publicKeyPem))
    , m_privateKeyPem(std::move(privateKeyPem))
    , m_publicKey(RsaKeyHelper::parsePublicKeyFromPem(m_publicKeyPem))
    , m_privateKey(RsaKeyHelper::parsePrivateKeyFromPem(m_privateKeyPem)) {}

// The new instance is fully built before the assignment, so a PEM that fails to parse leaves the
// earlier one installed. Whoever still holds the earlier pointer keeps that object alive.
void CryptoUtil::initialize(const QString& publicKeyPem, const QString& privateKeyPem) {
    installed() = std::make_shared<CryptoUtil>(publicKeyPem, privateKeyPem);
}

std::shared_ptr<CryptoUtil> CryptoUtil::instance() {
    if (!installed()) {
        throw StateError(QStringLiteral("Call Crypto.initialize before using instance."));
    }
    return installed();
}

bool CryptoUtil::isInitialized() {
    return installed() != nullptr;
}

void CryptoUtil::reset() {
    installed().reset();
}

QString CryptoUtil::generateMd5(const QString& text) {
    return generateMd5FromBytes(text.toUtf8());
}

QString CryptoUtil::generateMd5FromBytes(const QByteArray& bytes) {
    return openssl::hexDigest(EVP_md5(), bytes);
}

QString CryptoUtil::generateSha1FromBytes(const QByteArray& bytes) {
    return openssl::hexDigest(EVP_sha1(), bytes);
}

// The paths are taken by value because the coroutine outlives the caller's expression while it is
// suspended.
Task<AESResult> CryptoUtil::aesEncryptFile(QString sourcePath, QString destinationPath) {
    QByteArray key = SecureRandom::bytes(32);
    QByteArray iv = SecureRandom::bytes(16);
    // Built before the key is wiped below, since the result needs it.
    const QString keyText = keyString(key, iv);
    // The worker gets its own copies and hands its outcome back by value.
    const aes_worker::Outcome outcome = co_await runOnWorker([sourcePath, destinationPath, key, iv] {
        return aes_worker::encryptFile(sourcePath, destinationPath, key, iv);
    });
    wipe(key);
    using Failure = aes_worker::Outcome::Failure;
    // Only a cipher failure is logged here; read, key and write failures reach the caller through
    // the exception alone.
    if (outcome.failure == Failure::cipher) {
        AppLog::error(QStringLiteral("Error while encrypting file content."),
                      LogError::fromText(outcome.error));
    }
    if (outcome.failure != Failure::none) {
        throw CryptoError(outcome.error);
    }
    AppLog::info(QStringLiteral("Encrypted file content received."));
    co_return AESResult{keyText, outcome.checksum};
}

Task<AESResult> CryptoUtil::aesDecryptFile(QString encryptedPath, QString destinationPath,
                                           QString keyString) {
    // Inside this function `keyString` is the parameter, hiding the helper of that name. The
    // default options ask for the checksum that the result returns.
    const aes_worker::Outcome outcome = co_await runOnWorker([encryptedPath, destinationPath, keyString] {
        return aes_worker::decryptFile(encryptedPath, destinationPath, keyString, aes_worker::WriteOptions{});
    });
    if (outcome.failure != aes_worker::Outcome::Failure::none) {
        throw CryptoError(outcome.error);
    }
    co_return AESResult{keyString, outcome.checksum};
}

std::optional<QString> CryptoUtil::privateKeyRePassword(const QString& encryptedPem,
                                                        const QString& passPhrase) {
    const QByteArray pem = encryptedPem.toUtf8();
    QByteArray phrase = passPhrase.toUtf8();
    // The BIO reads straight from `pem` without copying, so `pem` must outlive it.
    BioPtr input(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    EVP_PKEY* read =
        input ? PEM_read_bio_PrivateKey(input.get(), nullptr, passPhraseCallback, &phrase) : nullptr;
    // Wiped before the result is looked at, so that every way out below leaves the phrase cleared.
    wipe(phrase);
    if (!read) {
        // Wrong pass phrase or a damaged key; libcrypto's text names neither.
        AppLog::fatal(QStringLiteral("Could not decrypt private key"),
                      LogError::fromText(openssl::takeErrors(QStringLiteral("unreadable private key"))));
        return std::nullopt;
    }
    // Takes ownership at once, so the throws below still free the key; `read` stays valid as long
    // as `key` lives.
    const auto key = openssl::sharePkey(read);
    openssl::clearErrors();
    if (!EVP_PKEY_is_a(read, "RSA")) {
        throw CryptoError(QStringLiteral("The private key is not an RSA key"));
    }
    BioPtr output(BIO_new(BIO_s_mem()));
    // Judged by the input's header line: "BEGIN RSA PRIVATE KEY" is written back in the
    // traditional form, anything else as PKCS#8.
    const bool traditional = encryptedPem.contains(QLatin1String("BEGIN RSA PRIVATE KEY"));
    // The null cipher makes both writers emit the key unencrypted. A missing output BIO counts as
    // 0, so it shares the failure path.
    const int written =
        !output ? 0
        : traditional
            ? PEM_write_bio_PrivateKey_traditional(output.get(), read, nullptr, nullptr, 0, nullptr, nullptr)
            : PEM_write_bio_PrivateKey(output.get(), read, nullptr, nullptr, 0, nullptr, nullptr);
    if (written != 1) {
        throw CryptoError(openssl::takeErrors(QStringLiteral("Cannot write private key")));
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(output.get(), &data);
    QString plain = QString::fromLatin1(data, static_cast<qsizetype>(length));
    // `data` points into the BIO's own buffer, so it is cleared after the copy and before the BIO
    // is freed.
    OPENSSL_cleanse(data, static_cast<size_t>(length));
    return plain;
}

void CryptoUtil::update(const QString& publicKeyPem, const QString& privateKeyPem) {
    // Both parsed before either is replaced. The contacts' keys stay: they are kept by their text.
    RsaPublicKey publicKey = RsaKeyHelper::parsePublicKeyFromPem(publicKeyPem);
    RsaPrivateKey privateKey = RsaKeyHelper::parsePrivateKeyFromPem(privateKeyPem);
    m_publicKeyPem = publicKeyPem;
    m_privateKeyPem = privateKeyPem;
    m_publicKey = std::move(publicKey);
    m_privateKey = std::move(privateKey);
}

// The text is hashed without normalising, so even an extra line feed gives another hash.
QString CryptoUtil::publicKeyMd5() const {
    return generateMd5(m_publicKeyPem);
}

QString CryptoUtil::encryptToBase64(const QString& text) const {
    return CryptoRsa::encryptToBase64(text, m_publicKey);
}

QString CryptoUtil::encryptToBase64WithKey(const QString& text, const QString& publicKeyPem) const {
    // Compares the exact text; a match skips both the parsing and the cache lock.
    if (publicKeyPem == m_publicKeyPem) {
        return CryptoRsa::encryptToBase64(text, m_publicKey);
    }
    return CryptoRsa::encryptToBase64(text, contactPublicKey(publicKeyPem));
}

// Returns a copy, which stays valid when another thread empties the cache.
RsaPublicKey CryptoUtil::contactPublicKey(const QString& publicKeyPem) const {
    constexpr qsizetype kKeptKeys = 64;
    {
        const std::lock_guard lock(m_contactKeysMutex);
        if (const auto found = m_contactKeys.constFind(publicKeyPem); found != m_contactKeys.constEnd()) {
            return *found;
        }
    }
    // Parsed outside the lock; an unreadable key throws and is not kept.
    RsaPublicKey parsed = RsaKeyHelper::parsePublicKeyFromPem(publicKeyPem);
    // Two threads may both miss and parse the same text; the later insert then replaces an equal
    // entry.
    const std::lock_guard lock(m_contactKeysMutex);
    // A full cache is emptied whole: a new key arriving at 64 entries leaves just itself.
    if (m_contactKeys.size() >= kKeptKeys) {
        m_contactKeys.clear();
    }
    m_contactKeys.insert(publicKeyPem, parsed);
    return parsed;
}

QString CryptoUtil::decryptFromBase64(const QString& cipherText) const {
    return CryptoRsa::decryptFromBase64(cipherText, m_privateKey);
}

QString CryptoUtil::decryptFromBase64WithKey(const QString& cipherText, const QString& privateKeyPem) const {
    if (privateKeyPem == m_privateKeyPem) {
        return CryptoRsa::decryptFromBase64(cipherText, m_privateKey);
    }
    // Unlike contacts' public keys, another private key is parsed on each call and not kept.
    return CryptoRsa::decryptFromBase64(cipherText, RsaKeyHelper::parsePrivateKeyFromPem(privateKeyPem));
}

QString CryptoUtil::decryptFromBase64ZLib(const QString& cipherText) const {
    return CryptoRsa::decryptFromBase64ZLib(cipherText, m_privateKey);
}

} // namespace orvo
