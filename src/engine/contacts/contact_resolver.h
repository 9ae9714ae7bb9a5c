#pragma once

// The chat engine's contact resolution and key cache over the user database: the
// contact tables answer first and act as the cache; an id not stored yet is asked
// of the contacts API once and stored, so later lookups need no request.

#include "engine/chat_engine_dependencies.h"

namespace orvo {

class ContactResolver : public ChatEngineContacts {
public:
    QCoro::Task<std::optional<BaseOrvoContact>> getBaseContact(qint64 orvoId, OrvoContactType fallbackType,
                                                               std::optional<QString> nameHint,
                                                               bool loadIfDeletedOrFailed, bool enableDeleted,
                                                               bool enableFailed) override;
    QCoro::Task<std::optional<ChatEngineContact>> getContact(qint64 orvoId, OrvoContactType type,
                                                             bool forceLoad) override;
    QCoro::Task<std::optional<ChatEngineContact>> getIndividual(qint64 orvoId) override;
    QCoro::Task<BaseOrvoContact> getBaseContactEnsuringKey(qint64 orvoId) override;

    // Puts right what an id stored under a wrong kind left behind: its conversations
    // take the correct kind, and its stored rows of any other kind are deleted.
    static QCoro::Task<> validateContactRelations(qint64 orvoId, OrvoContactType correctType);
    // The two halves of validateContactRelations.
    static QCoro::Task<> updateContactTypeForConversations(qint64 orvoId, OrvoContactType correctType);
    static QCoro::Task<> deleteContactsWithOrvoIdAndWrongType(qint64 orvoId, OrvoContactType correctType);

private:
    QCoro::Task<std::optional<ChatEngineContact>> resolve(qint64 orvoId, OrvoContactType type, bool forceLoad,
                                                          bool loadIfDeletedOrFailed,
                                                          std::optional<QString> nameHint);
};

// Key pairs from the user database's key table, fetched from the keys API when missing.
class KeyPairStore : public OrvoSipKeys {
public:
    QCoro::Task<ContactKeyPairEntity> getContactKeyPair(qint64 orvoId, OrvoContactType type, bool forceUpdate,
                                                        QString password) override;
    QCoro::Task<std::optional<ContactKeyPairEntity>> getStoredKeyPair(qint64 orvoId, QString xHash) override;
};

// The contacts and keys of the signed-in user's database, the rest inert.
ChatEngineDependencies defaultEngineDependencies(const AppUserEntity& user);

} // namespace orvo
