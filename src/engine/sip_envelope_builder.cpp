/*
 * Builds the envelopes a chat message travels in; nothing is sent here. `ownCopy` makes the one
 * addressed to the user, with the message data and the basic headers. `forRecipients` derives each
 * recipient's envelope from that copy, replacing the recipient and adding headers, so the call id
 * and data stay the same in all of them. `redirectTarget` stands apart and works from the message
 * and conversation alone.
 */
#include "engine/sip_envelope_builder.h"

#include "foundation/errors/argument_error.h"

#include <algorithm>
#include <utility>

namespace orvo {

SipEnvelopeBuilder::SipEnvelopeBuilder(qint64 userOrvoId, QString userDisplayName, QString host)
    : m_userOrvoId(userOrvoId)
    , m_userDisplayName(std::move(userDisplayName))
    , m_host(std::move(host)) {}

SipJsonMessage SipEnvelopeBuilder::ownCopy(const ChatMessageEntity& message,
                                           const ConversationEntity& conversation,
                                           const std::optional<MediaFileEntity>& mediaFile) const {
    // The creation time is sent in whole seconds, as in `at=1700000000;`. The name given to the
    // constructor is used only when the message carries no sender name.
    SipHeaders headers{
        {QStringLiteral("X-created"),
         QStringLiteral("at=") + QString::number(message.createdAt.toSecsSinceEpoch()) + QStringLiteral(";")},
        {QStringLiteral("X-priority"), toWire(message.priority)},
        {QStringLiteral("X-conversation-uuid"), message.conversationUuid},
        {QStringLiteral("X-sendername"), message.senderName.value_or(m_userDisplayName)},
        {QStringLiteral("X-offline"), QStringLiteral("yes")},
        {QStringLiteral("X-conversation-contact-orvo-id"), QString::number(conversation.contactOrvoId)},
    };
    if (conversation.type == ConversationType::sentBroadcast) {
        headers.set(QStringLiteral("X-group-broadcast"), QStringLiteral("yes"));
    }
    SipJsonMessage envelope;
    // The message's uuid serves as call id, and `ReceiptBatch::apply` finds a message by matching
    // a receipt's call id to that uuid.
    envelope.callId = message.uuid;
    envelope.recipient = BaseOrvoContact{QString::number(m_userOrvoId), OrvoContactType::user};
    envelope.type = QStringLiteral("u2u");
    envelope.command = QStringLiteral("extended-im");
    envelope.subject = QStringLiteral("text");
    envelope.data = message.toSipMap(conversation, mediaFile);
    envelope.headers = std::move(headers);
    return envelope;
}

// A response target on the message wins, and the conversation's redirect is then not even parsed.
// With neither there is no target; a redirect such as `12a` throws instead of being ignored.
std::optional<qint64> SipEnvelopeBuilder::redirectTarget(const ChatMessageEntity& message,
                                                         const ConversationEntity& conversation) {
    if (message.responseToOrvoId) {
        return message.responseToOrvoId;
    }
    if (!conversation.redirectOrvoId) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 target = conversation.redirectOrvoId->toLongLong(&ok);
    if (!ok) {
        throw ArgumentError(QStringLiteral("The conversation's redirect is not a number"));
    }
    return target;
}

SipJsonMessage SipEnvelopeBuilder::forRecipients(const SipJsonMessage& ownCopy,
                                                 const ConversationEntity& conversation,
                                                 const BaseOrvoContact& recipient,
                                                 const std::optional<QList<qint64>>& onCallMembers,
                                                 const QSet<qint64>& archiveTo) const {
    // Works on a copy of the headers, so one own copy can serve for several recipients.
    SipHeaders headers = ownCopy.headers;
    headers.set(QStringLiteral("X-pushnotify"), QStringLiteral("yes"));
    if (isGroup(recipient.type)) {
        // Names the conversation's contact, not `recipient`: contact 42 on host `h` gives `42@h`.
        headers.set(QStringLiteral("X-multiparty"),
                    QString::number(conversation.contactOrvoId) + QStringLiteral("@") + m_host);
        if (recipient.type == OrvoContactType::messagingGroup) {
            headers.set(QStringLiteral("X-groupmessage"), QStringLiteral("no"));
        } else {
            headers.set(QStringLiteral("X-groupmessage"), QStringLiteral("yes"));
            // A list that is present but empty still sets the header, with no ids in it; only a
            // missing list leaves it out.
            if (onCallMembers) {
                QStringList ids;
                for (const qint64 id : *onCallMembers) {
                    ids.append(QString::number(id));
                }
                headers.set(QStringLiteral("X-recipient-scope"), ids.join(QLatin1Char(',')));
            }
        }
    }
    if (!archiveTo.isEmpty()) {
        // A `QSet` has no fixed order, so the ids are sorted as numbers to give the same header
        // for the same set: 30, 4 and 12 become `4;12;30`.
        QList<qint64> ids = archiveTo.values();
        std::sort(ids.begin(), ids.end());
        QStringList texts;
        for (const qint64 id : ids) {
            texts.append(QString::number(id));
        }
        headers.set(QStringLiteral("X-also-notify"), texts.join(QLatin1Char(';')));
    }
    SipJsonMessage envelope = ownCopy;
    envelope.recipient = recipient;
    envelope.headers = std::move(headers);
    return envelope;
}

} // namespace orvo
