/*
 * Picks the key pair for a contact: other contacts' pairs come from the shared key cache, the
 * user's own from a refreshed user record or from CryptoUtil. sessionUserKeyPair looks up an own
 * pair by its hash, for messages encrypted with another key than the current one.
 */
#include "messaging/session/crypto_key_provider.h"

#include "database/repositories/app_users_repository.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/errors/argument_error.h"

namespace orvo {

CryptoKeyProvider::CryptoKeyProvider(qint64 userId, std::shared_ptr<OrvoSipKeys> keys)
    : m_userId(userId)
    , m_keys(std::move(keys)) {}

Task<ContactKeyPairEntity> CryptoKeyProvider::keyPair(qint64 contactId, OrvoContactType type,
                                                      QString password, bool forceUpdate) {
    // Inside a coroutine this throw reaches the caller through the awaited task.
    if (!m_keys) {
        throw StateError(QStringLiteral("No key cache is set"));
    }
    if (contactId != m_userId) {
        co_return co_await m_keys->getContactKeyPair(contactId, type, forceUpdate, std::move(password));
    }
    if (forceUpdate) {
        const std::optional<AppUserEntity> user = co_await AppUsersRepository::getAppUser(m_userId);
        // Without a stored user record, even a forced update falls through to the pair CryptoUtil
        // holds.
        if (user) {
            const AppUserEntity updated = co_await m_keys->fetchKeyPair(*user, std::move(password));
            ContactKeyPairEntity pair;
            pair.orvoId = m_userId;
            pair.privateKey = updated.privateKey;
            pair.publicKey = updated.publicKey;
            pair.xHash = updated.xHash;
            co_return pair;
        }
    }
    const auto crypto = CryptoUtil::instance();
    ContactKeyPairEntity pair;
    pair.orvoId = m_userId;
    // Taken from CryptoUtil directly, so this path needs no wait on the store or the cache.
    pair.privateKey = crypto->privateKeyPem();
    pair.publicKey = crypto->publicKeyPem();
    pair.xHash = crypto->publicKeyMd5();
    co_return pair;
}

Task<std::optional<ContactKeyPairEntity>> CryptoKeyProvider::sessionUserKeyPair(QString xHash) {
    if (!m_keys) {
        throw StateError(QStringLiteral("No key cache is set"));
    }
    co_return co_await m_keys->getStoredKeyPair(m_userId, std::move(xHash));
}

} // namespace orvo
