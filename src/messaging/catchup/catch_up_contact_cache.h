#pragma once

#include "database/entities/contact_key_pair_entity.h"
#include "domain/contacts/base_orvo_contact.h"
#include "foundation/async/task.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace orvo {

class OrvoSip;
struct OrvoSipCatchUpProcessorItem;

// The contacts and key pairs of one catch-up run. A contact lookup that failed is
// not cached; its id is remembered so the next lookup does not force another
// server load. Key pairs are cached per (recipient, key hash): a message under
// another hash looks its own pair up. Its lookups run inside the tasks of the
// catch-up that owns it, which outlives them. Interface thread only.
class CatchUpContactCache {
public:
    CatchUpContactCache() = default;
    CatchUpContactCache(const CatchUpContactCache&) = delete;
    CatchUpContactCache& operator=(const CatchUpContactCache&) = delete;

    void attach(OrvoSip* session) { m_session = session; }
    void clear();

    // Sets the packet's sender (the server for its own notifications) and
    // recipient; throws OrvoSipCatchUpContactException with the parties known then.
    Task<> resolveParties(OrvoSipCatchUpProcessorItem& item);
    Task<BaseOrvoContact> contact(QString id, bool allowDeletedAndFailed, OrvoContactType type,
                                  std::optional<QString> fallbackName);
    // Throws OrvoSipCatchUpKeyPairException when no pair of the user has `expectedHash`.
    Task<ContactKeyPairEntity> keyPair(QString recipientId, OrvoContactType type,
                                       std::optional<QString> expectedHash);

private:
    OrvoSip& session() const;

    OrvoSip* m_session = nullptr;
    QSet<qint64> m_failedContactIds;
    QHash<QString, BaseOrvoContact> m_contacts;
    QHash<QString, ContactKeyPairEntity> m_keyPairs;
};

} // namespace orvo
