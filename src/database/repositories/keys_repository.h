#pragma once

#include "database/entities/contact_key_pair_entity.h"
#include "domain/contacts/orvo_contact_type.h"
#include "foundation/async/task.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// The key-pair cache of the signed-in user's database: lookups answered from the
// table, missing pairs fetched from the keys API and stored with their private key
// decrypted, and the user's earlier pairs moved between the server and the device.
// Operations that touch the table throw UserDatabaseClosedException while no user
// database is open. No key, password or pass phrase is ever logged.
class KeysRepository {
public:
    // The newest stored pair of the owner unless `forceRefresh`; a stored row without
    // key hash gets the MD5 of its public key (StateError without one) and is
    // rewritten in place. Otherwise "/get_key": a private key is opened with the
    // owner's id as pass phrase, and the pair stored under the server's hash.
    static Task<ContactKeyPairEntity> getContactKeyPair(std::int64_t orvoId, OrvoContactType type,
                                                        bool forceRefresh,
                                                        std::optional<QString> password = std::nullopt);
    // The plain PEM of a pass-phrase-protected private key; none in, none out, and
    // none when the pass phrase does not open it.
    static Task<std::optional<QString>> decodePrivateKey(std::optional<QString> encryptedKey,
                                                         QString passPhrase);
    static Task<std::optional<ContactKeyPairEntity>> findContactKeyPair(std::int64_t orvoId);
    static Task<std::optional<ContactKeyPairEntity>> getStoredKeyPair(std::int64_t orvoId, QString xHash);
    static Task<ContactKeyPairEntity> insertContactKeyPair(ContactKeyPairEntity pair);
    // Fetches the user's earlier pairs and stores those the password opens; never fails.
    static Task<> syncOldKeyPairs(std::int64_t userId, QString password);
    // Pairs that cannot be opened are logged by their hash and skipped.
    static Task<> decryptPrivateKeysAndStore(QList<ContactKeyPairEntity> pairs, QString password,
                                             std::int64_t userId);
    // Puts the device's pairs of the user on the server, each private key protected
    // by the password (AES-256 PEM); never fails.
    static Task<> uploadStoredKeyPairs(QString password, std::int64_t userId);

    // A pass-phrase-protected PKCS#8 PEM (AES-256-CBC) of a plain PEM private key.
    // Throws CryptoError when the key cannot be read or written.
    static QString encryptPrivateKey(const QString& plainPem, const QString& passPhrase);
};

} // namespace orvo
