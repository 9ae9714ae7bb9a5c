#pragma once

// Conversations, counterparts and messages written into the scratch user database
// through the real repositories, for the list and conversation holder tests.
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace orvo::test {

inline QDateTime atMs(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// A time in the recent past: `step` seconds after a fixed origin an hour ago.
inline QDateTime recent(qint64 step) {
    static const qint64 origin = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
    return atMs(origin + step * 1000);
}

inline IndividualEntity person(std::int64_t id, const QString& firstName) {
    IndividualEntity p;
    p.orvoId = id;
    p.contactType = OrvoContactType::user;
    p.firstName = firstName;
    p.lastName = QStringLiteral("Tester");
    p.email = QStringLiteral("user%1@orvo.test").arg(id);
    p.origin = QStringLiteral("organization");
    p.user_status = QStringLiteral("active");
    p.lastUpdatedAt = QDateTime::currentDateTimeUtc();
    return p;
}

inline ChatMessageEntity chatMessage(const QString& uuid, const QString& conversation, std::int64_t sender,
                                     const QDateTime& time,
                                     ChatMessageStatus status = ChatMessageStatus::received) {
    ChatMessageEntity m;
    m.uuid = uuid;
    m.conversationUuid = conversation;
    m.createdAt = time;
    m.deviceReceivedAt = time;
    m.serverReceivedAt = time;
    m.senderOrvoId = sender;
    m.text = QStringLiteral("text");
    m.type = ChatMessageType::regular;
    m.status = status;
    m.priority = ChatMessagePriority::normal;
    return m;
}

// Makes `message` the conversation's last message, updated at its time.
inline ConversationEntity showLast(const ChatMessageEntity& stored) {
    const std::int64_t id = *stored.id;
    const QDateTime time = stored.createdAt;
    return await(
        ChatRepository::updateConversation(stored.conversationUuid, [id, time](const ConversationEntity& c) {
            return c.copyWith({.lastMessageToDisplayId = id, .lastUpdatedAt = time});
        }));
}

// A one-to-one conversation with a stored counterpart and one message from it at `time`.
inline ConversationEntity storeConversation(const QString& uuid, std::int64_t contact, const QDateTime& time,
                                            bool read = true) {
    await(ContactsRepository::upsertIndividual(person(contact, QStringLiteral("P%1").arg(contact))));
    ConversationEntity c = ConversationEntity::initial();
    c.uuid = uuid;
    c.subject = QStringLiteral("Subject ") + uuid;
    c.contactOrvoId = contact;
    c.contactType = OrvoContactType::user;
    c.lastUpdatedAt = time;
    await(ChatRepository::insertConversation(c));
    ChatMessageEntity m = chatMessage(uuid + QStringLiteral("-m0"), uuid, contact, time);
    if (read) {
        m.readAt = time;
        m.status = ChatMessageStatus::read;
    }
    return showLast(await(ChatRepository::insertChatMessage(m)));
}

} // namespace orvo::test
