#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/media_file_entity.h"
#include "domain/contacts/base_orvo_contact.h"
#include "messaging/session/sip_json_message.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace orvo {

// The SIP envelopes of one outgoing chat message: first the copy for the user's
// own devices, then the one for its recipients, which adds the push, group and
// archiving headers. Pure: the lookups (recipient contact, on-call members,
// archiving list) are made by the caller.
class SipEnvelopeBuilder {
public:
    // `host` is the messaging server's, for the group address.
    SipEnvelopeBuilder(qint64 userOrvoId, QString userDisplayName, QString host);

    SipJsonMessage ownCopy(const ChatMessageEntity& message, const ConversationEntity& conversation,
                           const std::optional<MediaFileEntity>& mediaFile) const;

    // Whom the recipients' copy goes to instead of the conversation's contact: the
    // member a broadcast reply answers, else the conversation's redirect. Throws
    // ArgumentError for a redirect that is not a number.
    static std::optional<qint64> redirectTarget(const ChatMessageEntity& message,
                                                const ConversationEntity& conversation);

    // `onCallMembers` only for an on-call group, `archiveTo` the cloud-storage
    // mirrors to notify (may be empty).
    SipJsonMessage forRecipients(const SipJsonMessage& ownCopy, const ConversationEntity& conversation,
                                 const BaseOrvoContact& recipient,
                                 const std::optional<QList<qint64>>& onCallMembers,
                                 const QSet<qint64>& archiveTo) const;

private:
    qint64 m_userOrvoId;
    QString m_userDisplayName;
    QString m_host;
};

} // namespace orvo
