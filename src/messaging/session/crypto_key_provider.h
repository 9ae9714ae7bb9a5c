#pragma once

#include "database/entities/contact_key_pair_entity.h"
#include "domain/contacts/orvo_contact_type.h"
#include "foundation/async/task.h"
#include "messaging/session/orvo_sip_dependencies.h"

#include <memory>
#include <optional>

namespace orvo {

// The key pair with which to encrypt for a recipient or to decrypt a received
// message, for one signed-in user.
class CryptoKeyProvider {
public:
    CryptoKeyProvider(qint64 userId, std::shared_ptr<OrvoSipKeys> keys);

    qint64 userId() const { return m_userId; }

    // Another contact: the key cache's pair. The own id: with forceUpdate the
    // refreshed pair of the stored user record, else the pair CryptoUtil holds
    // (StateError without an installed CryptoUtil).
    Task<ContactKeyPairEntity> keyPair(qint64 contactId, OrvoContactType type, QString password,
                                       bool forceUpdate = false);
    // An earlier own pair with that key hash, or nothing.
    Task<std::optional<ContactKeyPairEntity>> sessionUserKeyPair(QString xHash);

private:
    qint64 m_userId;
    std::shared_ptr<OrvoSipKeys> m_keys;
};

} // namespace orvo
