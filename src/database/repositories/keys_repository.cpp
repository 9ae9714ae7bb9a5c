/*
 * Keeps key pairs in the user database in step with the server. A lookup is answered from the
 * stored row when there is one, otherwise the pair is downloaded, its private key decoded, and the
 * result stored. The sync of old pairs and the extra pairs returned by an upload share one
 * decrypt-and-store step, which files them under the user's id. Private keys are decoded before
 * those paths store them, and an upload encrypts them again with the password given by the caller.
 */
#include "database/repositories/keys_repository.h"

#include "api/apis/keys_api.h"
#include "database/service/database_service.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/crypto/crypto_error.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

namespace orvo {
namespace {

// These deleters let unique_ptr release the OpenSSL objects on each exit, including the throws in
// encryptPrivateKey.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Asks the service at each use, so no method here keeps a DAO reference from one operation to the
// next.
KeyPairDao& keyPairDao() {
    return DatabaseService::userDatabase()->keyPairDao();
}

// For log lines only: a pair without a hash shows as the text "null".
QString hashText(const ContactKeyPairEntity& pair) {
    return pair.xHash.value_or(QStringLiteral("null"));
}

} // namespace

// Parses the PEM into a key object and writes that out as PKCS#8 PEM under AES-256-CBC, with the
// UTF-8 bytes of the phrase as password. The input is read without a passphrase, so it has to be
// an unencrypted key. Throws CryptoError when either half fails.
QString KeysRepository::encryptPrivateKey(const QString& plainPem, const QString& passPhrase) {
    QByteArray pem = plainPem.toUtf8();
    QByteArray phrase = passPhrase.toUtf8();
    // The memory BIO reads the bytes of `pem` in place without copying them, so `pem` must stay
    // alive and unwiped until the key is parsed.
    std::unique_ptr<BIO, BioFree> input(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        input ? PEM_read_bio_PrivateKey(input.get(), nullptr, nullptr, nullptr) : nullptr);
    // The wipe comes before the null check, so the buffer is cleared on success and on failure
    // alike.
    OPENSSL_cleanse(pem.data(), static_cast<size_t>(pem.size()));
    if (!key) {
        OPENSSL_cleanse(phrase.data(), static_cast<size_t>(phrase.size()));
        throw CryptoError(QStringLiteral("Cannot read the private key"));
    }
    // A BIO that could not be allocated counts as 0 written and ends in the same exception as a
    // failed write.
    std::unique_ptr<BIO, BioFree> output(BIO_new(BIO_s_mem()));
    const int written =
        output ? PEM_write_bio_PKCS8PrivateKey(output.get(), key.get(), EVP_aes_256_cbc(), phrase.data(),
                                               static_cast<int>(phrase.size()), nullptr, nullptr)
               : 0;
    OPENSSL_cleanse(phrase.data(), static_cast<size_t>(phrase.size()));
    if (written != 1) {
        throw CryptoError(QStringLiteral("Cannot write the encrypted private key"));
    }
    char* data = nullptr;
    // The pointer belongs to `output`; fromLatin1 copies the text before the BIO is freed. PEM is
    // ASCII, so Latin-1 loses nothing.
    const long length = BIO_get_mem_data(output.get(), &data);
    return QString::fromLatin1(data, static_cast<qsizetype>(length));
}

// Gives nullopt for a missing key without starting a worker. Callers that must tell a missing key
// from one that did not open check the input first. The lambda owns copies of both texts because
// it runs on another thread.
Task<std::optional<QString>> KeysRepository::decodePrivateKey(std::optional<QString> encryptedKey,
                                                              QString passPhrase) {
    if (!encryptedKey) {
        co_return std::nullopt;
    }
    co_return co_await runOnWorker(
        [key = *encryptedKey, passPhrase] { return CryptoUtil::privateKeyRePassword(key, passPhrase); });
}

Task<ContactKeyPairEntity> KeysRepository::getContactKeyPair(std::int64_t orvoId, OrvoContactType type,
                                                             bool forceRefresh,
                                                             std::optional<QString> password) {
    // A refresh skips the stored row entirely; without one, the server is asked only when no row
    // exists.
    if (!forceRefresh) {
        std::optional<ContactKeyPairEntity> stored = co_await keyPairDao().findByOrvoId(orvoId);
        if (stored) {
            if (stored->xHash) {
                co_return *stored;
            }
            // The missing hash is derived from the public key, so a row with neither cannot be
            // completed. It throws here and does not fall through to a download.
            if (!stored->publicKey) {
                throw StateError(
                    QStringLiteral("The stored key pair of %1 has neither key hash nor public key")
                        .arg(orvoId));
            }
            ContactKeyPairEntity hashed = stored->copyWith(std::nullopt, std::nullopt, std::nullopt,
                                                           CryptoUtil::generateMd5(*stored->publicKey));
            const std::int64_t id = co_await keyPairDao().upsert(hashed);
            co_return hashed.copyWith(id);
        }
    }

    // The password goes only into the request; the downloaded key is opened with the id, so for id
    // 42 the passphrase is "42".
    GetContactKeyPairRequest request{orvoId, type, std::move(password)};
    const GetKeyPairResponse response = co_await KeysAPI::getContactKeyPair(std::move(request));

    std::optional<QString> privateKey;
    if (response.privkey) {
        // The server protects the private keys of contacts and groups with their id.
        privateKey = co_await decodePrivateKey(response.privkey, QString::number(orvoId));
        // The input was present, so nullopt can only mean that the key did not open. Throwing
        // before the upsert leaves any stored row as it was. A response with no private key skips
        // this block and is stored with an empty one.
        if (!privateKey) {
            const QString message =
                QStringLiteral("Cannot decrypt downloaded private key for ") + QString::number(orvoId);
            AppLog::fatal(message);
            throw StateError(message);
        }
    }
    ContactKeyPairEntity pair{std::nullopt, orvoId, std::move(privateKey), response.pubkey, response.xhash};
    const std::int64_t id = co_await keyPairDao().upsert(pair);
    co_return pair.copyWith(id);
}

Task<std::optional<ContactKeyPairEntity>> KeysRepository::findContactKeyPair(std::int64_t orvoId) {
    co_return co_await keyPairDao().findByOrvoId(orvoId);
}

Task<std::optional<ContactKeyPairEntity>> KeysRepository::getStoredKeyPair(std::int64_t orvoId,
                                                                           QString xHash) {
    co_return co_await keyPairDao().findByXHash(orvoId, std::move(xHash));
}

// Stores the pair as given, with no decoding and no derived hash. A pair filed under the user's id
// needs an unencrypted private key, since uploadStoredKeyPairs hands it to encryptPrivateKey.
Task<ContactKeyPairEntity> KeysRepository::insertContactKeyPair(ContactKeyPairEntity pair) {
    const std::int64_t id = co_await keyPairDao().upsert(pair);
    co_return pair.copyWith(id);
}

// Failures are logged and swallowed, so the task completes normally and the caller cannot tell
// from it whether the sync worked.
Task<> KeysRepository::syncOldKeyPairs(std::int64_t userId, QString password) {
    AppLog::info(QStringLiteral("Syncing key pairs from the server..."));
    try {
        const OldKeysResponse response = co_await KeysAPI::getOldKeys();
        QList<ContactKeyPairEntity> pairs;
        // Parsing happens outside the per-pair handling of decryptPrivateKeysAndStore: an
        // exception from one map ends the whole sync before anything is stored.
        for (const Json& map : response.keyPairs) {
            pairs.append(ContactKeyPairEntity::fromMap(map));
        }
        AppLog::info(QStringLiteral("Got %1 key pairs").arg(pairs.size()));
        co_await decryptPrivateKeysAndStore(std::move(pairs), password, userId);
    } catch (...) {
        AppLog::error(QStringLiteral("Error happened during old key pairs sync"), std::current_exception());
    }
}

// Each pair has its own try block, so one that fails is logged and left out while the rest go on.
// With 5 pairs, one lacking a private key and one not opening, 3 are saved and the log says "3 of
// 5". An error while saving goes up to the caller's catch.
Task<> KeysRepository::decryptPrivateKeysAndStore(QList<ContactKeyPairEntity> pairs, QString password,
                                                  std::int64_t userId) {
    std::vector<ContactKeyPairEntity> kept;
    for (const ContactKeyPairEntity& pair : pairs) {
        try {
            if (!pair.privateKey) {
                throw StateError(QStringLiteral("The key pair has no private key"));
            }
            std::optional<QString> plain = co_await decodePrivateKey(pair.privateKey, password);
            if (!plain) {
                throw CryptoError(QStringLiteral("The password does not open the private key"));
            }
            // The pair is filed under `userId`, the id by which uploadStoredKeyPairs later looks
            // up its rows.
            kept.push_back(pair.copyWith(std::nullopt, userId, std::move(plain)));
        } catch (...) {
            AppLog::error(QStringLiteral("Cannot decrypt key with hash - ") + hashText(pair),
                          std::current_exception());
        }
    }
    AppLog::info(QStringLiteral("%1 of %2 key pairs successfully decrypted. Saving...")
                     .arg(kept.size())
                     .arg(pairs.size()));
    co_await keyPairDao().upsertAll(std::move(kept));
}

// Like the sync, it logs errors and does not pass them on; having no stored rows is a normal early
// end.
Task<> KeysRepository::uploadStoredKeyPairs(QString password, std::int64_t userId) {
    AppLog::info(QStringLiteral("Uploading stored key pairs to the server..."));
    try {
        std::vector<ContactKeyPairEntity> rows = co_await keyPairDao().findAllByOrvoId(userId);
        if (rows.empty()) {
            AppLog::info(QStringLiteral("No stored key pairs found for ") + QString::number(userId));
            co_return;
        }
        AppLog::info(QStringLiteral("Uploading %1 stored key pairs for %2").arg(rows.size()).arg(userId));
        for (const ContactKeyPairEntity& row : rows) {
            AppLog::info(QStringLiteral("Encrypting private key with hash - ") + hashText(row));
        }
        // One worker for all rows: each PEM costs a key derivation, none may block
        // the interface thread; the order of the rows is kept.
        const QList<Json> maps = co_await runOnWorker([rows, password] {
            QList<Json> encrypted;
            for (const ContactKeyPairEntity& row : rows) {
                // Unlike decryption, encryption is all or nothing: one row without a private key
                // stops the upload before anything is posted.
                if (!row.privateKey) {
                    throw StateError(QStringLiteral("A stored key pair has no private key"));
                }
                encrypted.append(
                    row.copyWith(std::nullopt, std::nullopt, encryptPrivateKey(*row.privateKey, password))
                        .toMap());
            }
            return encrypted;
        });
        AppLog::info(QStringLiteral("All keys are successfully encrypted. Uploading..."));
        const OldKeysResponse response = co_await KeysAPI::postStoredKeys(maps);
        AppLog::info(QStringLiteral("Successfully uploaded %1 key pairs").arg(maps.size()));
        // Only the counts are compared. After sending 3 pairs, an answer with 5 sends all 5
        // through decryption, the 3 just uploaded included; an answer with 3 or fewer is not read
        // further.
        if (response.keyPairs.size() > maps.size()) {
            AppLog::info(
                QStringLiteral("Received more keys than uploaded (%1). Trying to decrypt and save...")
                    .arg(response.keyPairs.size()));
            QList<ContactKeyPairEntity> received;
            for (const Json& map : response.keyPairs) {
                received.append(ContactKeyPairEntity::fromMap(map));
            }
            co_await decryptPrivateKeysAndStore(std::move(received), password, userId);
        }
    } catch (...) {
        AppLog::error(QStringLiteral("Error happened during key pairs upload"), std::current_exception());
    }
}

} // namespace orvo
