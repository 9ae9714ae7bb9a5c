// Message creation: new messages, forwards and event messages, and handing
// them (or a failed one again) to the send queue.
#include "engine/chat_manager.h"

#include "database/sqlite/commit_sync.h"

#include "database/repositories/chat_repository.h"
#include "engine/chat_send_queue.h"
#include "engine/contacts/contact_groups.h"
#include "engine/media/media_file_manager.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "messaging/sip/sip_util.h"

namespace orvo {
namespace {

// Serves only the log line of createMessage. A type outside the listed ones gives an empty string,
// so the line then ends in "(type: )" instead of failing.
QString kindText(OrvoContactType type) {
    switch (type) {
    case OrvoContactType::user:
        return QStringLiteral("user");
    case OrvoContactType::messagingGroup:
        return QStringLiteral("mp");
    case OrvoContactType::organizationGroup:
    case OrvoContactType::onCallGroup:
    case OrvoContactType::roleGroup:
        return QStringLiteral("group");
    default:
        return QString();
    }
}

} // namespace

// Returns true when the message is too big, not when it passes. Text, thumbnail and payload are
// added up, and a sum exactly equal to kMessageSizeLimit is still accepted.
bool ChatManager::checkMessageSizeLimit(const std::optional<ChatMessageAttachmentParams>& attachment,
                                        const std::optional<QString>& payload, const QString& text) {
    // Sizes are counted in UTF-8 bytes, not in QString characters: "é" has a length of 1 but adds
    // 2 to the sum.
    const qint64 textBytes = text.toUtf8().size();
    AppLog::info(QStringLiteral("Message size bytes: ") + QString::number(textBytes));
    qint64 total = textBytes;
    // The thumbnail is measured as the string it is carried in. The attached file itself is not
    // counted.
    if (attachment && attachment->thumbnail) {
        const qint64 bytes = attachment->thumbnail->toUtf8().size();
        AppLog::info(QStringLiteral("Thumbnail size bytes: ") + QString::number(bytes));
        total += bytes;
    }
    if (payload) {
        const qint64 bytes = payload->toUtf8().size();
        AppLog::info(QStringLiteral("Payload size bytes: ") + QString::number(bytes));
        total += bytes;
    }
    return total > kMessageSizeLimit;
}

// Stores a pending message of the user and returns it with its row id. It does not wake the send
// queue: the caller passes the result to sendMessage, which uploads the attachment if needed and
// then requests the queue. The parameters are taken by value because the coroutine goes on using
// them after it has suspended.
Task<ChatMessageEntity>
ChatManager::createMessage(ConversationEntity conversation, QString text, ContactsNameOrder nameOrder,
                           std::optional<MediaFileEntity> mediaFile, std::optional<QString> payload,
                           ChatMessagePayloadType payloadType, std::optional<qint64> totalRecipientCount,
                           std::optional<ChatMessageAttachmentParams> attachment, bool isAckRequired,
                           ChatMessagePriority priority, std::optional<qint64> responseToOrvoId) {
    const TaskScope::Guard guard = m_tasks.enter();
    // The uuid is a SIP call id, and delivery notifications find the row again by it:
    // handleNotification looks the message up by the notification's callId.
    const QString uuid = SipUtil::generateCallId();
    AppLog::info(QStringLiteral("Creating chat message ") + uuid + QStringLiteral(" to ") +
                 QString::number(conversation.contactOrvoId) + QStringLiteral("(type: ") +
                 kindText(conversation.contactType) + QStringLiteral(")"));
    const QDateTime now = Clock::nowUtc();
    if (attachment) {
        const QString fileName = attachment->fileName.value_or(QString());
        // An audio payload gets a new media file even if the caller passed one, and the new one
        // replaces it. Since mediaFile is then set, the general case below is skipped.
        if (payloadType == ChatMessagePayloadType::audio) {
            mediaFile = co_await m_dependencies.media->create(
                attachment->filePath, fileName, attachment->thumbnail, MediaFileType::audio, true);
        }
        // For other payloads a media file given by the caller wins, and the attachment is used
        // only when there is none. The type is left as nullopt here, while audio names it.
        if (!mediaFile) {
            mediaFile = co_await m_dependencies.media->create(attachment->filePath, fileName,
                                                              attachment->thumbnail, std::nullopt, true);
        }
    }
    ChatMessageEntity message;
    message.uuid = uuid;
    message.conversationUuid = conversation.uuid;
    // One reading of the clock serves all three times, so they are equal on a new message. Setting
    // readAt makes the user's own message count as read from the start.
    message.createdAt = message.deviceReceivedAt = now;
    message.readAt = now;
    message.ackStatus = isAckRequired ? ChatMessageAckStatus::awaitingAck : ChatMessageAckStatus::none;
    message.senderOrvoId = m_user.orvoId;
    message.senderName = m_user.formatName(nameOrder);
    message.text = std::move(text);
    // Only the id and the type of the media file are kept in the message. sendMessage and
    // prepareResendingMessage load the file again by that id.
    if (mediaFile) {
        message.mediaFileId = mediaFile->id;
        message.mediaFileType = mediaFile->mediaType;
    }
    message.isAckRequired = isAckRequired;
    message.priority = priority;
    message.type = ChatMessageType::regular;
    message.responseToOrvoId = responseToOrvoId;
    message.payloadType = payloadType;
    message.payload = std::move(payload);
    message.status = ChatMessageStatus::pending;
    message.totalRecipientCount = totalRecipientCount;
    // The row and its "created" log row as one job on the database worker, sharing its
    // commit with the other writes of the moment. The send's sent mark (or its failure)
    // takes it to the disk in its own sync; a killed process loses nothing meanwhile.
    auto stored = std::make_shared<ChatMessageEntity>(message);
    // The job works on a shared copy, so the row id it sets is visible here after the await. The
    // insert has to come first, because the log row refers to the message by that id.
    co_await ChatRepository::runOnDatabaseWorker([stored](const ChatTransaction& stores) -> Task<> {
        commitWithNextSync();
        stored->id = co_await stores.messages().insert(*stored);
        ChatMessageStatusLogEntity created;
        created.messageId = *stored->id;
        created.timestamp = stored->createdAt;
        created.messageStatus = MessageStatus::created;
        created.orvoId = stored->senderOrvoId;
        created.isSending = false;
        co_await stores.statusLog().upsert(std::move(created));
    });
    // Returns the copy the job filled in. The local message never receives an id, and sendMessage
    // and the status updates work on the stored row.
    co_return *stored;
}

// Stores a change of participants as a message of type event whose text is a JSON object, then
// wakes the send queue itself. Unlike a message from createMessage, it needs no sendMessage call
// afterwards.
Task<ChatMessageEntity>
ChatManager::createParticipantsChangedEventMessage(ConversationEntity conversation, QList<qint64> added,
                                                   std::optional<qint64> previousRecipient,
                                                   QList<qint64> removed) {
    const TaskScope::Guard guard = m_tasks.enter();
    Json event = Json::object();
    event["eventType"] = "participants-changed";
    // Without a previous recipient the conversation's present contact is used, so "before" and
    // "after" hold the same id. Ids are written as decimal strings, not as JSON numbers: 42
    // becomes "42".
    event["recipient_orvo_id_before"] =
        QString::number(previousRecipient.value_or(conversation.contactOrvoId)).toStdString();
    event["recipient_orvo_id_after"] = QString::number(conversation.contactOrvoId).toStdString();
    event["originatorOrvoId"] = QString::number(m_user.orvoId).toStdString();
    auto texts = [](const QList<qint64>& ids) {
        Json list = Json::array();
        for (const qint64 id : ids) {
            list.push_back(QString::number(id).toStdString());
        }
        return list;
    };
    // An empty list leaves its key out altogether, so a reader of the event must treat a missing
    // "added" or "removed" as no change.
    if (!added.isEmpty()) {
        event["added"] = texts(added);
    }
    if (!removed.isEmpty()) {
        event["removed"] = texts(removed);
    }
    const QDateTime now = Clock::nowUtc();
    ChatMessageEntity message;
    message.uuid = SipUtil::generateCallId();
    message.conversationUuid = conversation.uuid;
    message.createdAt = message.deviceReceivedAt = now;
    message.readAt = now;
    message.senderOrvoId = m_user.orvoId;
    message.text = json::dump(event);
    message.priority = ChatMessagePriority::normal;
    message.type = ChatMessageType::event;
    message.status = ChatMessageStatus::pending;
    // Awaited, because the log row below needs the id that the insert gives: the lambda
    // dereferences m.id.
    const ChatMessageEntity stored = co_await ChatRepository::insertChatMessage(message);
    // The log row is written without holding up the caller, and a failure is only logged. The
    // lambda captures nothing and takes the message and the guard as parameters, which live in the
    // coroutine's own frame. A capture would dangle once the temporary lambda is gone. The guard
    // keeps the task scope entered until the write ends.
    runDetached(
        [](TaskScope::Guard, ChatMessageEntity m) -> Task<> {
            co_await ChatRepository::insertChatMessageStatusLog(*m.id, MessageStatus::created, m.senderOrvoId,
                                                                m.createdAt);
        }(m_tasks.enter(), stored),
        QStringLiteral("Adding the created status log failed"));
    m_sendQueue->request();
    co_return stored;
}

// Errors are not caught here. sendMessage and prepareResendingMessage rely on the exception to
// mark the message as failedToSendAttachment.
Task<MediaFileEntity> ChatManager::uploadAttachment(MediaFileEntity file, qint64 contactId) {
    const TaskScope::Guard guard = m_tasks.enter();
    AppLog::info(QStringLiteral("Uploading attachment ") + QString::number(file.id.value_or(0)));
    MediaFileEntity uploaded = co_await m_dependencies.media->upload(std::move(file), contactId);
    AppLog::info(QStringLiteral("Attachment uploaded to ") + uploaded.url.value_or(QString()));
    co_return uploaded;
}

// Gets a stored message ready and wakes the queue. The message is not handed over directly:
// request() takes no argument, so the row must already be stored when this runs.
Task<> ChatManager::sendMessage(ConversationEntity conversation, ChatMessageEntity message) {
    const TaskScope::Guard guard = m_tasks.enter();
    if (message.mediaFileId) {
        // The failure is carried out of the handler in a flag, because C++ does not allow co_await
        // inside a catch block and the status update below has to be awaited.
        bool failed = false;
        try {
            const std::optional<MediaFileEntity> file =
                co_await m_dependencies.media->getPreparedMediaFileById(*message.mediaFileId);
            // A file that already has a url is not uploaded again, as with a forwarded copy that
            // shares the original's media file. A file that is not found is no failure here, and
            // the message still goes to the queue.
            if (file && !file->url && m_dependencies.media->shouldBeUploaded(*file)) {
                co_await uploadAttachment(*file, conversation.contactOrvoId);
            }
        } catch (...) {
            failed = true;
        }
        if (failed) {
            AppLog::error(QStringLiteral("Failed to upload attachment ") +
                          QString::number(*message.mediaFileId) +
                          QStringLiteral(" while sending the message ") + message.uuid);
            // The status is stored before the callback runs, so the callback gets the updated
            // message. The return that follows leaves the queue unrequested for it.
            const ChatMessageEntity updated =
                co_await updateChatMessageStatus(message, ChatMessageStatus::failedToSendAttachment);
            if (m_onMessageSendingFailed) {
                co_await m_onMessageSendingFailed(updated, 412);
            }
            co_return;
        }
    }
    m_sendQueue->request();
}

Task<> ChatManager::forwardMessages(QStringList conversationUuids, ContactsNameOrder nameOrder,
                                    std::vector<ChatMessageEntity> messages) {
    const TaskScope::Guard guard = m_tasks.enter();
    const std::vector<ConversationEntity> conversations =
        co_await ChatRepository::getConversationsByUuids(conversationUuids);
    // What the copies need is read first, so that every copy's creation is queued at once:
    // queued together they share the database's commits instead of one commit each, and
    // the worker runs them in this order, so each conversation gets them in the given one.
    std::vector<std::optional<MediaFileEntity>> files;
    // files runs parallel to messages, with an empty entry for a message without media, so that
    // files[index] always belongs to messages[index].
    for (const ChatMessageEntity& original : messages) {
        std::optional<MediaFileEntity> file;
        if (original.mediaFileId) {
            file = co_await m_dependencies.media->findById(*original.mediaFileId);
        }
        files.push_back(std::move(file));
    }
    // members runs parallel to conversations in the same way. The count is looked up once per
    // conversation and serves all its copies.
    std::vector<std::optional<qint64>> members;
    for (const ConversationEntity& conversation : conversations) {
        const std::optional<qint64> count =
            co_await m_dependencies.groups->getConversationMembersCount(conversation);
        members.push_back(count);
    }
    // The pointer refers into conversations, which is const and outlives the copies vector, so it
    // stays valid while the copies are awaited.
    struct Copy {
        const ConversationEntity* conversation;
        Task<ChatMessageEntity> created;
    };
    std::vector<Copy> copies;
    for (std::size_t at = 0; at < conversations.size(); ++at) {
        // Two conversations and three messages give six copies: the three messages for the first
        // conversation, then the three for the second. Swapping the loops would mix the
        // conversations, though each would still get its own messages in order.
        for (std::size_t index = 0; index < messages.size(); ++index) {
            const ChatMessageEntity& original = messages[index];
            copies.push_back(Copy{
                &conversations[at],
                createMessage(conversations[at], original.text, nameOrder, files[index], original.payload,
                              original.payloadType.value_or(ChatMessagePayloadType::none), members[at])});
        }
    }
    // Each copy goes to the queue once it is stored; a copy whose creation failed is not
    // sent, and the first such failure is the forward's, once every other copy is handed on.
    std::exception_ptr failure;
    for (Copy& copy : copies) {
        try {
            // Awaiting in the order of creation hands the copies on in that order. The catch is
            // inside the loop so that one failed copy does not keep the later ones from being
            // sent.
            const ChatMessageEntity created = co_await std::move(copy.created);
            // Sending is detached, so an upload for one copy does not delay the next. A failure
            // there is logged and does not become the forward's failure.
            runDetached(sendMessage(*copy.conversation, created),
                        QStringLiteral("Forwarding a message failed"));
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

Task<> ChatManager::waitForSendQueue() {
    const TaskScope::Guard guard = m_tasks.enter();
    co_await m_sendQueue->waitUntilIdle();
}

// Puts a failed message back to pending and uploads its attachment again if needed. Returns false
// if the attachment is missing or its upload fails. With processWithSending false, a true result
// means only that the message is ready, and requesting the queue is left to the caller.
Task<bool> ChatManager::prepareResendingMessage(ConversationEntity conversation, ChatMessageEntity message,
                                                bool notifyOnFailure, bool processWithSending) {
    const TaskScope::Guard guard = m_tasks.enter();
    // The updated message replaces the parameter, so a later change to failedToSendAttachment
    // starts from the pending state.
    message = co_await updateChatMessageStatus(message, ChatMessageStatus::pending);
    if (message.mediaFileId) {
        const std::optional<MediaFileEntity> file =
            co_await m_dependencies.media->getPreparedMediaFileById(*message.mediaFileId);
        // Stricter than sendMessage: a media file that cannot be found counts as a failure here.
        // An existing url is not checked either, so shouldBeUploaded alone decides about the
        // upload.
        bool failed = !file;
        if (!file) {
            AppLog::info(QStringLiteral("Failed to resend the message ") + message.uuid +
                         QStringLiteral(" since attachment ") + QString::number(*message.mediaFileId) +
                         QStringLiteral(" not found."));
        } else if (m_dependencies.media->shouldBeUploaded(*file)) {
            try {
                co_await uploadAttachment(*file, conversation.contactOrvoId);
            } catch (...) {
                failed = true;
                AppLog::error(QStringLiteral("Failed to upload attachment ") +
                              QString::number(*message.mediaFileId) +
                              QStringLiteral(" while resend the message ") + message.uuid);
            }
        }
        // The status is stored in any case, while the callback runs only if the caller asked for
        // it and one is set.
        if (failed) {
            const ChatMessageEntity updated =
                co_await updateChatMessageStatus(message, ChatMessageStatus::failedToSendAttachment);
            if (notifyOnFailure && m_onMessageSendingFailed) {
                co_await m_onMessageSendingFailed(updated, 412);
            }
            co_return false;
        }
    }
    // Reached only when the attachment is in order, so a message that failed again above is not
    // taken off the queue's failed messages.
    if (notifyOnFailure) {
        co_await m_sendQueue->removeFromFailedMessages(message.uuid);
    }
    if (processWithSending) {
        m_sendQueue->request();
    }
    co_return true;
}

} // namespace orvo
