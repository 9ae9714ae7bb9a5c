#pragma once

// What the chat engine uses of the contacts, messaging groups, media store,
// cloud mirror and change-notification queue, as small interfaces those parts
// implement. There are no inert stand-ins: `ChatManager::initialize` builds the
// signed-in user's real ones for the parts left empty and refuses to start
// without the rest.

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/media_file_entity.h"
#include "domain/contacts/base_orvo_contact.h"
#include "domain/contacts/contact_activity_status.h"
#include "foundation/async/task.h"
#include "messaging/session/orvo_sip_dependencies.h"
#include "messaging/session/sip_json_message.h"
#include "messaging/sip/sip_client.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The parts of a contact the engine decides on.
struct ChatEngineContact {
    BaseOrvoContact base;
    // An individual who is not a user of the service (messages go by the web service).
    bool isNonOrvo = false;
    // Whether messages may be sent to it at all.
    bool canSendAnyMessages = true;
    // An individual whose user status is "inactive".
    bool isInactiveUser = false;
    std::optional<QString> email;
    std::optional<QString> mobile;
    // Messaging groups: whether the user is a member, and the group's activity.
    bool isMember = true;
    ContactActivityStatus activityStatus = ContactActivityStatus::active;
};

// Contact resolution and caching. The session's `OrvoSipContacts` plus what
// sending and receiving read of a contact.
class ChatEngineContacts : public OrvoSipContacts {
public:
    // The contact of an id (loaded from the server when `forceLoad` or not stored), or
    // nothing; throws ContactException when it cannot be resolved.
    virtual Task<std::optional<ChatEngineContact>> getContact(qint64 orvoId, OrvoContactType type,
                                                              bool forceLoad) = 0;
    // The stored individual, or nothing.
    virtual Task<std::optional<ChatEngineContact>> getIndividual(qint64 orvoId) = 0;
    // A user reference whose key pair is known (fetched when missing).
    virtual Task<BaseOrvoContact> getBaseContactEnsuringKey(qint64 orvoId) = 0;
};

// Messaging groups, on-call groups and conversation membership.
class ChatEngineGroups {
public:
    virtual ~ChatEngineGroups() = default;
    // The stored messaging group, or nothing.
    virtual Task<std::optional<ChatEngineContact>> findMessagingGroup(qint64 orvoId) = 0;
    // The member ids of a stored on-call group, or nothing when it is not stored.
    virtual Task<std::optional<QList<qint64>>> findOnCallGroupMembers(qint64 orvoId) = 0;
    // How many members the conversation's group has (a messaging group: its member
    // list), or nothing for a conversation with one person or a group not stored.
    virtual Task<std::optional<qint64>> getConversationMembersCount(ConversationEntity conversation) = 0;
};

// A failed attachment upload; sending maps it to 412.
class AttachmentUploadError : public Exception {
public:
    explicit AttachmentUploadError(QString message)
        : m_message(std::move(message)) {}
    QString toString() const override { return QStringLiteral("AttachmentUploadError: ") + m_message; }

private:
    QString m_message;
};

// What a received attachment object names; the media store turns it into a row.
struct ReceivedAttachment {
    std::optional<QString> checksum;
    std::optional<qint64> encryptionMethod;
    QString fileName;
    std::optional<QString> key; // a secret: never logged
    QString mime;
    qint64 size = 0;
    std::optional<QString> thumbnail;
    QDateTime createdAt;
    std::optional<QString> url;
    bool deleted = false;
};

// The encrypted per-user media store.
class ChatEngineMedia {
public:
    virtual ~ChatEngineMedia() = default;
    virtual Task<std::optional<MediaFileEntity>> findById(qint64 id) = 0;
    // A stored file prepared for use (decryptable), or nothing.
    virtual Task<std::optional<MediaFileEntity>> getPreparedMediaFileById(qint64 id) = 0;
    // Every stored file with the url, oldest first: each message has its own row.
    virtual Task<std::vector<MediaFileEntity>> findMediaFilesByUrl(QString url) = 0;
    virtual Task<MediaFileEntity> updateMediaFile(MediaFileEntity file) = 0;
    virtual bool shouldBeUploaded(const MediaFileEntity& file) const = 0;
    // Uploads for a recipient; the stored row with its URL. Throws on failure.
    virtual Task<MediaFileEntity> upload(MediaFileEntity file, qint64 contactId) = 0;
    virtual Task<MediaFileEntity> createAttachment(ReceivedAttachment attachment) = 0;
    // A new stored file from a local path (an outgoing attachment).
    virtual Task<MediaFileEntity> create(QString path, QString fileName, std::optional<QString> thumbnail,
                                         std::optional<MediaFileType> mediaType, bool isAttachment) = 0;
    virtual Task<> deleteMediaFile(MediaFileEntity file) = 0;
};

// The cloud-storage mirror of sent messages.
class ChatEnginePellary {
public:
    virtual ~ChatEnginePellary() = default;
    virtual Task<QSet<qint64>> getPellaryListForMessage(ConversationEntity conversation,
                                                        ChatMessageEntity message) = 0;
    virtual Task<> pushMessageToAllPellary(ConversationEntity conversation, ChatMessageEntity message) = 0;
};

// The per-session change-notification queue.
class ChatEngineChangeNotifications {
public:
    virtual ~ChatEngineChangeNotifications() = default;
    virtual Task<> onMessage(SipJsonMessage message) = 0;
    // The change notifications of one catch-up chunk, in arrival order.
    virtual Task<> onMessagesList(std::vector<SipJsonMessage> messages) {
        for (SipJsonMessage& message : messages) {
            co_await onMessage(std::move(message));
        }
    }
    virtual void processCNQueue() = 0;
    virtual void stopProcessingCNQueue() = 0;
    // The engine's teardown: stops the queue, refuses new work and completes once
    // every task of it has ended (one with nothing running completes at once).
    virtual Task<> close() {
        stopProcessingCNQueue();
        co_return;
    }
};

struct ChatEngineDependencies {
    std::shared_ptr<ChatEngineContacts> contacts;
    std::shared_ptr<OrvoSipKeys> keys;
    std::shared_ptr<OrvoSipCatchUp> catchUp;
    std::shared_ptr<ChatEngineGroups> groups;
    std::shared_ptr<ChatEngineMedia> media;
    std::shared_ptr<ChatEnginePellary> pellary;
    std::shared_ptr<ChatEngineChangeNotifications> changeNotifications;
    // The device and connectivity of the SIP client; the session's default when absent.
    std::optional<SipClientEnvironment> environment;

    // The names of the parts still empty, in field order (the environment is optional).
    QStringList missing() const;
};

} // namespace orvo
