#pragma once

// What the messaging session uses of the chat engine, the contacts, the key
// cache and the catch-up, as small interfaces those parts implement.

#include "database/app/app_user_entity.h"
#include "database/entities/chat_message_entity.h"
#include "database/entities/contact_key_pair_entity.h"
#include "domain/contacts/base_orvo_contact.h"
#include "domain/contacts/contact_activity_status.h"
#include "foundation/async/task.h"
#include "foundation/errors/exception.h"
#include "messaging/sip/sip_connection_state.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvo {

class OrvoSip;

// The chat engine as the session sees it.
class OrvoSipChatEngine {
public:
    virtual ~OrvoSipChatEngine() = default;
    // Whether the process-wide chat engine instance exists.
    virtual bool hasInstance() const = 0;
    // The connection status the engine last published to the interface.
    virtual SipConnectionStatus publishedConnectionStatus() const = 0;
    virtual Task<> markMessageSent(ChatMessageEntity message, QDateTime serverReceivedAt) = 0;
};

// A contact that cannot be resolved.
// With the contact's id and activity status when a stored or loaded contact was
// refused; without them when no contact could be named (an id that is not a number).
class ContactException : public Exception {
public:
    explicit ContactException(QString message)
        : m_message(std::move(message)) {}
    ContactException(QString message, qint64 contactId, ContactActivityStatus activityStatus)
        : m_message(std::move(message))
        , m_contactId(contactId)
        , m_activityStatus(activityStatus) {}

    const QString& message() const { return m_message; }
    std::optional<qint64> contactId() const { return m_contactId; }
    std::optional<ContactActivityStatus> activityStatus() const { return m_activityStatus; }

    QString toString() const override {
        if (!m_contactId || !m_activityStatus) {
            return QStringLiteral("ContactException: ") + m_message;
        }
        return QStringLiteral("ContactException(") + QString::number(*m_contactId) + QLatin1Char('-') +
               toName(*m_activityStatus) + QStringLiteral("): ") + m_message;
    }

private:
    QString m_message;
    std::optional<qint64> m_contactId;
    std::optional<ContactActivityStatus> m_activityStatus;
};

// Contact resolution of the chat engine.
class OrvoSipContacts {
public:
    virtual ~OrvoSipContacts() = default;
    // The contact of an id, or nothing; throws ContactException when it cannot be resolved.
    virtual Task<std::optional<BaseOrvoContact>> getBaseContact(qint64 orvoId, OrvoContactType fallbackType,
                                                                std::optional<QString> nameHint,
                                                                bool loadIfDeletedOrFailed,
                                                                bool enableDeleted, bool enableFailed) = 0;
};

// The key-pair cache of the user database and the own-key refresh.
class OrvoSipKeys {
public:
    virtual ~OrvoSipKeys() = default;
    // The stored pair of a contact, or (forceUpdate, nothing stored) one fetched from the keys API.
    virtual Task<ContactKeyPairEntity> getContactKeyPair(qint64 orvoId, OrvoContactType type,
                                                         bool forceUpdate, QString password) = 0;
    // The newest stored pair of the owner with that key hash, or nothing.
    virtual Task<std::optional<ContactKeyPairEntity>> getStoredKeyPair(qint64 orvoId, QString xHash) = 0;
    // Fetches the user's key pair from the keys API, stores it with the user's
    // record, installs it in CryptoUtil when it differs and yields the updated
    // record. By default the app repository's refresh.
    virtual Task<AppUserEntity> fetchKeyPair(AppUserEntity user, QString password);
};

// The catch-up that runs after each registration.
class OrvoSipCatchUp {
public:
    virtual ~OrvoSipCatchUp() = default;
    // The session the catch-up works for; nothing when the session goes away.
    virtual void attach(OrvoSip* session) { (void)session; }
    virtual Task<> apiCatchUp(bool syncConversationStatuses) = 0;
    virtual Task<> localCatchUp(bool syncConversationStatuses) = 0;
    virtual void interrupt() = 0;
    virtual bool isInProgress() const = 0;
    // The owner's teardown: interrupts the run, refuses new work and completes once
    // every task of the catch-up has ended (one with nothing running completes at once).
    virtual Task<> close() {
        interrupt();
        co_return;
    }
};

} // namespace orvo
