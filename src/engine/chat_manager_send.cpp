// One send of a message: the own copy first, then the recipients' copy, or the
// web service for an inactive individual.
#include "engine/chat_manager.h"

#include "api/apis/messages_api.h"
#include "database/repositories/chat_repository.h"
#include "database/sqlite/commit_sync.h"
#include "engine/contacts/contact_groups.h"
#include "engine/media/media_file_manager.h"
#include "engine/pellary/pellary_manager.h"
#include "engine/sip_envelope_builder.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "messaging/sip/sip_exceptions.h"

namespace orvo {
namespace {

bool is2xx(int code) {
    return code / 100 == 2;
}

// The "sending" mark of a send: the sent mark (or the failure) after it takes it to the
// disk in its own sync, so a send costs one; a killed process loses nothing meanwhile.
Task<ChatMessageEntity> markSending(ChatMessageEntity message) {
    if (message.status == ChatMessageStatus::sending) {
        co_return message;
    }
    try {
        SafeMessageChanges changes;
        changes.status = toOptional(ChatMessageStatus::sending);
        auto updated = std::make_shared<std::optional<ChatMessageEntity>>();
        co_await ChatRepository::runOnDatabaseWorker(
            [uuid = message.uuid, changes, updated](const ChatTransaction& stores) -> Task<> {
                commitWithNextSync();
                *updated = co_await stores.messages().safeMessageUpdate(uuid, changes);
            });
        co_return std::move(**updated);
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while updating message status ") +
                         toName(ChatMessageStatus::sending) + QStringLiteral(" for message ") + message.uuid,
                     std::current_exception());
    }
    co_return message;
}

} // namespace

Task<ChatMessageEntity> ChatManager::updateChatMessageStatus(ChatMessageEntity message,
                                                             std::optional<ChatMessageStatus> status,
                                                             bool clearPreviousServerStatusText,
                                                             std::optional<QDateTime> serverReceivedAt) {
    if (status && *status == message.status) {
        co_return message;
    }
    try {
        SafeMessageChanges changes;
        if (status) {
            changes.status = toOptional(*status);
        }
        if (serverReceivedAt) {
            changes.serverReceivedAt = toOptional(*serverReceivedAt);
        }
        if (clearPreviousServerStatusText) {
            changes.statusTextFromServer = Optional<QString>();
        }
        co_return co_await ChatRepository::updateChatMessageWith(message.uuid, changes);
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while updating message status ") +
                         (status ? toName(*status) : QStringLiteral("null")) +
                         QStringLiteral(" for message ") + message.uuid,
                     std::current_exception());
    }
    co_return message;
}

Task<> ChatManager::markMessageSent(ChatMessageEntity message, QDateTime serverReceivedAt) {
    const TaskScope::Guard guard = m_tasks.enter();
    // The conversation is ordered by server time: a skewed server's answer would file the
    // message away from the replies to it, which are bounded the same way.
    if (const QDateTime now = Clock::nowUtc();
        boundedServerTime(serverReceivedAt, message.createdAt, now) != serverReceivedAt) {
        serverReceivedAt = now;
    }
    // The recipients' copy of a send: its conversation's last message (which shows the
    // server time written here) goes into the same job instead of a commit of its own.
    std::optional<QString> conversationUuid;
    if (const auto waiting = m_lastMessageWithSentMark.constFind(message.uuid);
        waiting != m_lastMessageWithSentMark.cend()) {
        conversationUuid = *waiting;
        m_lastMessageWithSentMark.erase(waiting);
    }
    struct LastMessage {
        std::shared_ptr<LastMessageOutcome> outcome = std::make_shared<LastMessageOutcome>();
        std::exception_ptr error;
    };
    auto last = std::make_shared<LastMessage>();
    // One job on the database worker, sharing its commit with the other sends and
    // receipts of the moment: the sent log row, then the mark in one statement, so a
    // delivery NOTIFY that won the race keeps its status, and the server time and
    // cleared status text are always written.
    try {
        co_await ChatRepository::runOnDatabaseWorker([message, serverReceivedAt, loggedAt = Clock::nowUtc(),
                                                      conversationUuid,
                                                      last](const ChatTransaction& tx) -> Task<> {
            if (message.id) {
                ChatMessageStatusLogEntity entry;
                entry.messageId = *message.id;
                entry.timestamp = loggedAt;
                entry.messageStatus = MessageStatus::sent;
                entry.orvoId = message.senderOrvoId;
                entry.isSending = false;
                co_await tx.statusLog().upsert(std::move(entry));
            }
            co_await tx.messages().markSent(message.uuid, serverReceivedAt);
            if (conversationUuid) {
                // Its failure (a conversation deleted meanwhile) keeps the sent mark: it
                // fails before its one write, or in that one statement.
                try {
                    co_await storeLastConversationMessage(tx, *conversationUuid, loggedAt, last->outcome);
                } catch (...) {
                    last->error = std::current_exception();
                }
            }
        });
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while updating message status sent for message ") + message.uuid,
                     std::current_exception());
        if (conversationUuid) {
            // Nothing of the job was stored: the last message goes on its own.
            ConversationEntity conversation;
            conversation.uuid = *conversationUuid;
            runDetached(updateLastConversationMessage(std::move(conversation), true),
                        QStringLiteral("Updating the conversation's last message failed"));
        }
        co_return;
    }
    if (!conversationUuid) {
        co_return;
    }
    if (last->error) {
        AppLog::error(QStringLiteral("Updating the conversation's last message failed"), last->error);
        co_return;
    }
    runDetached(afterLastConversationMessage(*conversationUuid, true, *last->outcome),
                QStringLiteral("Updating the conversation's last message failed"));
}

Task<int> ChatManager::sendOne(ConversationEntity conversation, ChatMessageEntity message,
                               bool forceUpdateContactKeys, bool forceUpdateSenderKeys) {
    const TaskScope::Guard guard = m_tasks.enter();
    try {
        co_return co_await sendOneUnguarded(std::move(conversation), message, forceUpdateContactKeys,
                                            forceUpdateSenderKeys);
    } catch (const SipCannotConnectError&) {
        AppLog::error(QStringLiteral("Error while sending message: ") + message.uuid,
                      std::current_exception());
        co_return 504;
    } catch (const SIPDisconnectDuringConnectingException&) {
        AppLog::error(QStringLiteral("Error while sending message: ") + message.uuid,
                      std::current_exception());
        co_return 504;
    } catch (const AttachmentUploadError&) {
        AppLog::error(QStringLiteral("Error while sending message: ") + message.uuid,
                      std::current_exception());
        co_return 412;
    } catch (const TimeoutException&) {
        AppLog::error(QStringLiteral("Error while sending message: ") + message.uuid,
                      std::current_exception());
        co_return 408;
    } catch (...) {
        AppLog::error(QStringLiteral("Error while sending message: ") + message.uuid,
                      std::current_exception());
        co_return 444;
    }
}

Task<int> ChatManager::sendOneUnguarded(ConversationEntity conversation, ChatMessageEntity message,
                                        bool forceUpdateContactKeys, bool forceUpdateSenderKeys) {
    // Preparation.
    co_await ensureSipConnected();
    if (message.mediaFileId) {
        // Marked before the upload, which may take long.
        message = co_await updateChatMessageStatus(message, ChatMessageStatus::sending);
    }
    BaseOrvoContact recipient{QString::number(conversation.contactOrvoId), conversation.contactType};
    std::optional<MediaFileEntity> mediaFile;
    if (message.mediaFileId) {
        try {
            mediaFile = co_await m_dependencies.media->findById(*message.mediaFileId);
            if (!mediaFile) {
                throw StateError(QStringLiteral("Can't find media file ") +
                                 QString::number(*message.mediaFileId) +
                                 QStringLiteral(" to upload before send."));
            }
            if (m_dependencies.media->shouldBeUploaded(*mediaFile)) {
                mediaFile = co_await m_dependencies.media->upload(*mediaFile, conversation.contactOrvoId);
            }
        } catch (...) {
            AppLog::error(QStringLiteral("Error uploading media file"), std::current_exception());
            throw AttachmentUploadError(QStringLiteral("Uploading the attachment failed"));
        }
    }

    // Inactive individuals get the message through the web service.
    if (recipient.type == OrvoContactType::user) {
        const std::optional<ChatEngineContact> individual =
            co_await m_dependencies.contacts->getIndividual(conversation.contactOrvoId);
        if (!individual) {
            throw StateError(QStringLiteral("No individual ") + recipient.id);
        }
        if (individual->isInactiveUser) {
            message = co_await updateChatMessageStatus(message, ChatMessageStatus::sending);
            AppLog::info(QStringLiteral("Sending chat message ") + message.uuid +
                         QStringLiteral(" using webservice to non-orvo user"));
            try {
                MessageToNonOrvoUserRequest request;
                request.body = message.text;
                request.subject = conversation.subject.value_or(QString());
                request.callId = message.uuid;
                request.conversationUuid = conversation.uuid;
                request.email = individual->email;
                request.mobile = individual->mobile;
                if (mediaFile) {
                    request.attachment = ChatMessageEntity::mediaFileToSipMap(*mediaFile);
                }
                co_await MessagesAPI::sendMessageToNonOrvoUser(request);
                // The web service answers with no time; a sent message without one would sort
                // as unsent, above every later reply, so the moment of the answer stands in.
                co_await markMessageSent(message, Clock::nowUtc());
                co_return 220;
            } catch (...) {
                AppLog::error(QStringLiteral("Error while sending message ") + message.uuid +
                                  QStringLiteral(" to non-orvo user"),
                              std::current_exception());
            }
            co_await updateChatMessageStatus(message, ChatMessageStatus::temporaryError);
            co_return 444;
        }
    }

    const SipEnvelopeBuilder envelopes(m_user.orvoId, m_user.displayName, m_server.host);
    const SipJsonMessage own = envelopes.ownCopy(message, conversation, mediaFile);
    // The "sending" mark is queued before the own copy goes out and commits while it
    // travels: the database worker runs jobs in the order they were queued, so the
    // answer's "sent" (and a receipt) is always written after it.
    Task<ChatMessageEntity> marking = markSending(message);
    int ownCode = 444;
    std::exception_ptr sendFailure;
    try {
        ownCode = co_await m_sip->sendMessage(own, std::nullopt, forceUpdateSenderKeys);
    } catch (...) {
        sendFailure = std::current_exception();
    }
    // Awaited whatever the send did: the mark's task must not be dropped while it waits.
    message = co_await std::move(marking);
    if (sendFailure) {
        std::rethrow_exception(sendFailure);
    }
    if (!is2xx(ownCode)) {
        co_return ownCode == 493 ? 492 : ownCode;
    }

    if (const std::optional<qint64> target = SipEnvelopeBuilder::redirectTarget(message, conversation)) {
        recipient = co_await m_dependencies.contacts->getBaseContactEnsuringKey(*target);
    }
    std::optional<QList<qint64>> onCallMembers;
    if (isGroup(recipient.type) && recipient.type != OrvoContactType::messagingGroup) {
        onCallMembers = co_await m_dependencies.groups->findOnCallGroupMembers(conversation.contactOrvoId);
    }
    QSet<qint64> pellary;
    if (m_pellaryMessageArchiving) {
        pellary = co_await m_dependencies.pellary->getPellaryListForMessage(conversation, message);
    }
    const SipJsonMessage envelope =
        envelopes.forRecipients(own, conversation, recipient, onCallMembers, pellary);
    // The sent mark of this copy's answer also stores the conversation's last message;
    // when no mark came (an error answer), it is stored on its own.
    m_lastMessageWithSentMark.insert(message.uuid, conversation.uuid);
    struct Withdraw {
        QHash<QString, QString>& waiting;
        QString uuid;
        ~Withdraw() { waiting.remove(uuid); } // a failed send leaves nothing behind
    } withdraw{m_lastMessageWithSentMark, message.uuid};
    const int code = co_await m_sip->sendMessage(envelope, std::nullopt, forceUpdateContactKeys);
    if (m_lastMessageWithSentMark.remove(message.uuid) > 0) {
        runDetached(updateLastConversationMessage(conversation, true),
                    QStringLiteral("Updating the conversation's last message failed"));
    }
    if (!pellary.isEmpty()) {
        co_await m_dependencies.pellary->pushMessageToAllPellary(conversation, message);
    }
    co_return code;
}

} // namespace orvo
