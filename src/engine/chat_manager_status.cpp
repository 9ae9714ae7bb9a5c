// The user's read, delete, recall and acknowledgement statuses out, and what a
// deletion or recall does to the stored messages and their files.
#include "engine/chat_manager.h"

#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <map>

namespace orvo {
namespace {

// Builds a row in memory without storing it. A message without an id gets messageId 0; the send
// loop below compares that with the message's empty optional, which never equals a value, so
// nothing is sent for it.
ChatMessageStatusLogEntity logRow(const ChatMessageEntity& message, MessageStatus status,
                                  std::optional<qint64> userId, QDateTime at,
                                  std::optional<QString> text = {}, bool sending = false) {
    ChatMessageStatusLogEntity row;
    row.messageId = message.id.value_or(0);
    row.timestamp = std::move(at);
    row.messageStatus = status;
    row.orvoId = userId;
    row.text = std::move(text);
    row.isSending = sending;
    return row;
}

} // namespace

// Works in three stages: a cheap filter on the caller's copies, a database job that decides again
// on the stored rows, then the "opened" status for the messages that really became read. The
// status goes out after the job, so the database worker is not held up by the network.
Task<> ChatManager::readMessages(std::vector<ChatMessageEntity> messages) {
    const TaskScope::Guard guard = m_tasks.enter();
    std::vector<ChatMessageEntity> candidates;
    for (const ChatMessageEntity& message : messages) {
        // A message still in the received status stays a candidate even with readAt set, so that
        // its status can catch up.
        if (!message.readAt || message.status == ChatMessageStatus::received) {
            candidates.push_back(message);
        }
    }
    if (candidates.empty()) {
        AppLog::info(QStringLiteral("Skip marking read messages, no candidates."));
        co_return;
    }
    QStringList uuids;
    for (const ChatMessageEntity& message : messages) {
        uuids.append(message.uuid);
    }
    AppLog::info(QStringLiteral("Marking read messages: ") + uuids.join(QStringLiteral(", ")));
    // Decided and written against the stored rows in one job: the caller's copies may be
    // older than a recall or deletion that arrived meanwhile, which a read must not undo.
    const QDateTime now = Clock::nowUtc();
    // Shared with the job, which fills it on the database worker; it is read here only after the
    // job has been awaited.
    auto read = std::make_shared<std::vector<ChatMessageEntity>>();
    co_await ChatRepository::runOnDatabaseWorker(
        [candidates = std::move(candidates), now, read](const ChatTransaction& stores) -> Task<> {
            for (const ChatMessageEntity& candidate : candidates) {
                const std::optional<ChatMessageEntity> stored =
                    co_await stores.messages().findByUuid(candidate.uuid);
                // The negation of the filter above, now on the stored row: a vanished message, or
                // one with readAt set that has moved on from received, is left alone and not
                // reported again.
                if (!stored || (stored->readAt && stored->status != ChatMessageStatus::received)) {
                    continue;
                }
                SafeMessageChanges changes;
                changes.readAt = toOptional(now);
                // The read time is written in either case, the status only where the stored one
                // allows it. A row whose status canBeRead refuses thus gets a readAt and keeps its
                // status.
                if (canBeRead(stored->status)) {
                    changes.status = toOptional(ChatMessageStatus::read);
                }
                const ChatMessageEntity updated =
                    co_await stores.messages().safeMessageUpdate(candidate.uuid, std::move(changes));
                // Judged by the row that came back from the update, not by the change asked for,
                // so a message that kept another status sends no "opened" to its sender.
                if (updated.status == ChatMessageStatus::read) {
                    read->push_back(updated);
                }
            }
        });
    if (!read->empty()) {
        co_await sendStatusAndCreateStatusLogs(std::move(*read), MessageStatus::read);
    }
}

// Stores the acked mark first and then sends the acknowledgement with the updated row. A failed
// send is caught per row in sendStatusAndCreateStatusLogs, so the updated message is returned in
// that case too; the catch here sees errors from storing the mark or the log row, and the caller
// then gets its own copy back.
Task<ChatMessageEntity> ChatManager::ackMessage(ChatMessageEntity message) {
    const TaskScope::Guard guard = m_tasks.enter();
    try {
        SafeMessageChanges changes;
        changes.ackStatus = toOptional(ChatMessageAckStatus::acked);
        const ChatMessageEntity updated =
            co_await ChatRepository::updateChatMessageWith(message.uuid, changes);
        co_await sendStatusAndCreateStatusLogs({updated}, MessageStatus::ackSynced);
        co_return updated;
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while sending ack for message ") + message.uuid,
                     std::current_exception());
    }
    co_return message;
}

Task<> ChatManager::deleteMessages(std::vector<ChatMessageEntity> messages) {
    const TaskScope::Guard guard = m_tasks.enter();
    if (messages.empty()) {
        co_return;
    }
    // The stored rows, not the caller's copies: a copy may predate a send that took the
    // message off the device (its files then go too) or any other change the write would undo.
    QStringList uuids;
    for (const ChatMessageEntity& message : messages) {
        uuids.append(message.uuid);
    }
    std::vector<ChatMessageEntity> stored = co_await ChatRepository::getAllMessagesByUuids(uuids);
    if (stored.empty()) {
        co_return;
    }
    // Passed as a copy because the status send below still needs the list. No logs are asked for
    // here: that send writes the deleted rows itself, and a second set would repeat them.
    co_await handleMessagesListDeleted(stored, m_user.orvoId, false);
    co_await sendStatusAndCreateStatusLogs(std::move(stored), MessageStatus::deleted);
}

// The local change and the outgoing status are independent: the first is detached, so a failure in
// it is logged and does not keep the recall from being sent.
Task<> ChatManager::recallMessage(ChatMessageEntity message) {
    const TaskScope::Guard guard = m_tasks.enter();
    if (message.status == ChatMessageStatus::recalled) {
        co_return;
    }
    // Passing the user's own id makes the handler keep the attachment, which it removes only for a
    // recall by someone else. The false leaves the recalled log row to the call below.
    runDetached(handleMessageRecalledNotification(message, m_user.orvoId, Clock::nowUtc(), false),
                QStringLiteral("Recalling locally failed"));
    co_await sendStatusAndCreateStatusLogs({message}, MessageStatus::recalled);
}

// Has two modes. Without logs it creates one row per message, marked as sending, and stores them
// before the first packet goes out, so a send that fails leaves a row to resend from. With logs,
// as from resendFailedStatuses, the rows exist already and are not stored again up front. Either
// way the rows are sent one after another, and the single status given must fit all of them.
Task<>
ChatManager::sendStatusAndCreateStatusLogs(std::vector<ChatMessageEntity> messages, MessageStatus status,
                                           std::optional<std::vector<ChatMessageStatusLogEntity>> logs) {
    // Run detached as well as awaited: it holds the engine itself.
    const TaskScope::Guard guard = m_tasks.enter();
    const QDateTime now = Clock::nowUtc();
    std::vector<ChatMessageStatusLogEntity> rows;
    if (logs) {
        rows = std::move(*logs);
    } else {
        for (const ChatMessageEntity& message : messages) {
            rows.push_back(logRow(message, status, m_user.orvoId, now, std::nullopt, true));
        }
        co_await ChatRepository::upsertChatMessageStatusLogList(rows);
    }
    for (const ChatMessageStatusLogEntity& row : rows) {
        // Looked up by id because rows and messages need not line up: on a resend a row's message
        // may be gone, and such a row is skipped.
        const auto it = std::find_if(messages.begin(), messages.end(),
                                     [&](const ChatMessageEntity& m) { return m.id == row.messageId; });
        if (it == messages.end()) {
            continue;
        }
        const ChatMessageEntity& message = *it;
        // One answer per row, so a reply or an error cannot be taken for that of the message
        // before.
        Completion<SipPacket> answer;
        try {
            std::optional<QString> statusText;
            // The sender is the default recipient, as needed for read; the deleted and recalled
            // cases replace it. Acknowledgements build their own recipient further down.
            QString recipient = QString::number(message.senderOrvoId);
            switch (status) {
            case MessageStatus::read:
                statusText = QStringLiteral("opened");
                break;
            case MessageStatus::deleted:
                statusText = QStringLiteral("deleted; reason=user");
                // A deletion concerns only this user, so it is addressed to the user's own id and
                // the sender is not told.
                recipient = QString::number(m_user.orvoId);
                break;
            case MessageStatus::recalled: {
                statusText = QStringLiteral("deleted; reason=recall");
                const std::optional<ConversationEntity> conversation =
                    co_await ChatRepository::getConversationByUuid(message.conversationUuid);
                if (!conversation) {
                    // Thrown into this row's own catch: the recall of this message fails, the
                    // remaining rows still go out.
                    throw StateError(QStringLiteral("No conversation ") + message.conversationUuid);
                }
                recipient = QString::number(conversation->contactOrvoId);
                break;
            }
            case MessageStatus::ackSending:
            case MessageStatus::ackSentToServer:
            case MessageStatus::ackSynced:
                // Leaves statusText empty, which selects the acknowledgement branch below.
                break;
            default:
                // Nothing to send: the row stays marked.
                continue;
            }
            if (statusText) {
                AppLog::info(QStringLiteral("Sending status ") + *statusText + QStringLiteral(" to ") +
                             recipient + QStringLiteral(" for ") + message.uuid);
                // Checked for each row inside the try, so a failed connection counts against this
                // row and the next one tries again.
                co_await ensureSipConnected();
                co_await m_sip->sendStatus(message.uuid, answer, message.serverContext, *statusText,
                                           recipient);
            } else {
                co_await ensureSipConnected();
                AppLog::info(QStringLiteral("Sending ack for message ") + message.uuid);
                // Has to come before the headers are built, since X-server-context dereferences
                // the value.
                if (!message.serverContext) {
                    throw StateError(QStringLiteral("The message has no server context"));
                }
                SipJsonMessage ack;
                // The prefix keeps the acknowledgement's call id apart from that of the message it
                // confirms; the plain uuid travels in the data as messageId.
                ack.callId = QStringLiteral("ac-") + message.uuid;
                ack.recipient = BaseOrvoContact{QString::number(message.senderOrvoId), OrvoContactType::user};
                ack.type = QStringLiteral("u2u");
                ack.command = QStringLiteral("im-acknowledgement");
                ack.subject = QStringLiteral("text");
                ack.data = Json::object();
                ack.data["messageId"] = message.uuid.toStdString();
                ack.headers = SipHeaders{
                    {QStringLiteral("X-created"),
                     QStringLiteral("at=") + QString::number(Clock::nowMs() / 1000) + QStringLiteral(";")},
                    {QStringLiteral("X-priority"), toWire(message.priority)},
                    {QStringLiteral("X-conversation-uuid"), message.conversationUuid},
                    {QStringLiteral("X-sendername"), m_user.displayName},
                    {QStringLiteral("X-offline"), QStringLiteral("yes")},
                    {QStringLiteral("X-status"), QStringLiteral("acked")},
                    {QStringLiteral("X-server-context"), *message.serverContext},
                };
                co_await m_sip->sendMessage(ack, answer);
            }
            // Awaiting an answer that is not there yet would suspend the loop, so only a completed
            // one is looked at. Without it the row stays as it was stored.
            if (answer.isCompleted()) {
                const SipPacket response = co_await answer;
                // Integer division accepts 200 to 299: 202 gives 2, while 404 gives 4 and leaves
                // the row untouched.
                if (response.statusCode / 100 == 2) {
                    co_await ChatRepository::upsertChatMessageStatusLogList({row.copyWith()});
                }
            }
        } catch (...) {
            // Settles the answer, so nothing can go on waiting for it, and ends the failure here:
            // the loop continues with the next row.
            answer.completeError(
                std::make_exception_ptr(StateError(QStringLiteral("Failed to send status"))));
            AppLog::error(QStringLiteral("Error while sending ") + toName(status) +
                              QStringLiteral(" status for message ") + message.uuid + QStringLiteral("."),
                          std::current_exception());
        }
    }
}

// Turns the stored rows back into sends, one detached call per status, because a call takes a
// single status for all its messages. Rows (7, read), (7, deleted) and (9, read) give the ids 7
// and 9, then a read call with both messages and a deleted call with message 7. It returns without
// waiting for the answers.
Task<> ChatManager::resendFailedStatuses() {
    const std::vector<ChatMessageStatusLogEntity> rows = co_await ChatRepository::getNotSentStatuses();
    if (rows.empty()) {
        co_return;
    }
    std::vector<std::int64_t> ids;
    for (const ChatMessageStatusLogEntity& row : rows) {
        // A message can have several unsent statuses; its id is asked for once.
        if (std::find(ids.begin(), ids.end(), row.messageId) == ids.end()) {
            ids.push_back(row.messageId);
        }
    }
    const std::vector<ChatMessageEntity> messages = co_await ChatRepository::getAllWithIds(ids);
    std::map<MessageStatus, std::vector<ChatMessageStatusLogEntity>> groups;
    for (const ChatMessageStatusLogEntity& row : rows) {
        groups[row.messageStatus].push_back(row);
    }
    for (auto& [status, group] : groups) {
        std::vector<ChatMessageEntity> concerned;
        for (const ChatMessageEntity& message : messages) {
            if (std::any_of(group.begin(), group.end(), [&](const ChatMessageStatusLogEntity& row) {
                    return message.id == row.messageId;
                })) {
                concerned.push_back(message);
            }
        }
        // The group is moved only now, after the search above has finished with it. Passing it as
        // logs keeps the send from creating new rows for the same statuses.
        runDetached(sendStatusAndCreateStatusLogs(std::move(concerned), status, std::move(group)),
                    QStringLiteral("Resending statuses failed"));
    }
}

// Removes the file only when no other live message uses it. The uuids in leaving belong to
// messages deleted in the same batch and do not count as users. Both parameters are references, so
// the caller must keep them alive until this task has finished; the callers here await it
// directly.
Task<> ChatManager::deleteAttachmentOf(const ChatMessageEntity& message, const QSet<QString>& leaving) {
    if (!message.mediaFileId) {
        co_return;
    }
    // A file forwarded or sent again is one row for every message that carries it.
    for (const ChatMessageEntity& user :
         co_await ChatRepository::getAllMessagesWithFile(*message.mediaFileId)) {
        // The message itself is excluded by uuid because its stored row may not be marked deleted
        // yet.
        if (user.uuid != message.uuid && !leaving.contains(user.uuid) &&
            user.status != ChatMessageStatus::deleted && user.status != ChatMessageStatus::recalled) {
            AppLog::info(QStringLiteral("Keeping the file of ") + message.uuid +
                         QStringLiteral(": message ") + user.uuid + QStringLiteral(" still uses it"));
            co_return;
        }
    }
    // The stored row is enough to remove its files: nothing is fetched or decrypted.
    const std::optional<MediaFileEntity> file = co_await m_dependencies.media->findById(*message.mediaFileId);
    // A media row that is not an attachment is kept even when no other message refers to it.
    if (file && file->isAttachment) {
        co_await m_dependencies.media->deleteMediaFile(*file);
    }
}

// Changes the copies in memory and removes files message by message, then writes all messages at
// once, then the logs, and refreshes the conversations last, when the deleted rows are already
// stored.
Task<> ChatManager::handleMessagesListDeleted(std::vector<ChatMessageEntity> messages,
                                              std::optional<qint64> byUserId, bool addLogs,
                                              std::optional<QDateTime> timestamp) {
    const QDateTime now = Clock::nowUtc();
    std::vector<ChatMessageEntity> updated;
    std::vector<ChatMessageStatusLogEntity> rows;
    QStringList conversations;
    QSet<QString> leaving;
    for (const ChatMessageEntity& message : messages) {
        // Collected in full before the first file is examined, since the new statuses are written
        // only after the loop. If A and B share a file and are deleted together, A would otherwise
        // find B live and B would find A, and the file would stay.
        leaving.insert(message.uuid);
    }
    for (const ChatMessageEntity& message : messages) {
        // A repeated deletion is a no-op for this message: no file work, no second log row, no
        // refresh on its account.
        if (message.status == ChatMessageStatus::deleted) {
            continue;
        }
        updated.push_back(updateChatMessageOnNotification(message, SipNotificationType::deleted));
        // Taken from the status before the deletion; the updated copy no longer tells a failed
        // send from a delivered message. Messages in these three error states keep their files.
        const bool neverLeft = message.status == ChatMessageStatus::temporaryError ||
                               message.status == ChatMessageStatus::failedToSendAttachment ||
                               message.status == ChatMessageStatus::permanentError;
        if (!neverLeft) {
            try {
                co_await deleteAttachmentOf(message, leaving);
            } catch (...) {
                // A file that cannot be removed must not stop the deletion: the message is already
                // in the updated list and is still written.
                AppLog::warn(QStringLiteral("Deleting the attachment of ") + message.uuid +
                                 QStringLiteral(" failed"),
                             std::current_exception());
            }
        }
        if (addLogs) {
            // A deletion by the user is logged without a user id, one by someone else with theirs.
            // The time is that of the notification when given, otherwise the moment of this call.
            rows.push_back(logRow(message, MessageStatus::deleted,
                                  byUserId == m_user.orvoId ? std::nullopt : byUserId,
                                  timestamp.value_or(now)));
        }
        // Five deleted messages from two conversations lead to two refreshes, not five.
        if (!conversations.contains(message.conversationUuid)) {
            conversations.append(message.conversationUuid);
        }
    }
    co_await ChatRepository::updateListOfMessages(updated);
    if (addLogs && !rows.empty()) {
        co_await ChatRepository::upsertChatMessageStatusLogList(rows);
    }
    for (const QString& uuid : conversations) {
        const std::optional<ConversationEntity> conversation =
            co_await ChatRepository::getConversationByUuid(uuid);
        if (conversation && conversation->status != ConversationStatus::deleted) {
            co_await updateLastConversationMessage(*conversation);
        }
    }
}

// Stores the recall, then cleans up what hangs on it: the log row, the attachment and the copies
// of the message inside quotes.
Task<> ChatManager::handleMessageRecalledNotification(ChatMessageEntity message,
                                                      std::optional<qint64> byUserId, QDateTime at,
                                                      bool addLogs) {
    const TaskScope::Guard guard = m_tasks.enter();
    try {
        const ChatMessageEntity recalled =
            updateChatMessageOnNotification(message, SipNotificationType::recalled);
        // Only these four fields are taken from the recalled copy, so other columns that changed
        // in the stored row since the caller read it are not overwritten.
        SafeMessageChanges changes;
        changes.status = toOptional(recalled.status);
        changes.isAckRequired = toOptional(recalled.isAckRequired);
        changes.priority = toOptional(recalled.priority);
        changes.isStarred = toOptional(recalled.isStarred);
        co_await ChatRepository::updateChatMessageWith(message.uuid, changes);
        if (addLogs && message.id) {
            // The lambda captures nothing on purpose: a coroutine keeps its parameters in its own
            // frame, whereas captures live in the lambda object, which is gone once this statement
            // ends. The guard is passed the same way and is held until the insert is done.
            runDetached(
                [](TaskScope::Guard, qint64 id, std::optional<qint64> by, QDateTime time) -> Task<> {
                    co_await ChatRepository::insertChatMessageStatusLog(id, MessageStatus::recalled, by,
                                                                        time);
                }(m_tasks.enter(), *message.id, byUserId, at),
                QStringLiteral("Adding the recalled status log failed"));
        }
        // An empty byUserId also differs from the user's id, so a recall by an unknown user
        // removes the file like one by another person.
        if (message.mediaFileId && byUserId != m_user.orvoId) {
            co_await deleteAttachmentOf(message);
        }
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while handling message recall for message ") + message.uuid,
                     std::current_exception());
        co_return;
    }
    // Reached only when the steps above raised no error, so quotes are not marked for a recall
    // that could not be stored.
    runDetached(ensureRecallQuotedMessages(message), QStringLiteral("Ensuring recall of quotes failed"));
}

// A quote carries its own JSON copy of the quoted message, so changing the original's row does not
// reach it. Each copy is parsed, marked recalled and written back as the payload of the quoting
// message, whose own status stays as it is.
Task<> ChatManager::ensureRecallQuotedMessages(ChatMessageEntity message) {
    const TaskScope::Guard guard = m_tasks.enter();
    const std::vector<ChatMessageEntity> quoting =
        co_await ChatRepository::getAllWithQuotedUuid(message.uuid);
    AppLog::info(QStringLiteral("Ensuring recall quoted ") + message.uuid + QStringLiteral(" in ") +
                 QString::number(quoting.size()) + QStringLiteral(" messages"));
    for (const ChatMessageEntity& quote : quoting) {
        if (quote.status == ChatMessageStatus::deleted || quote.status == ChatMessageStatus::recalled ||
            quote.payloadType != ChatMessagePayloadType::quotedMessage || !quote.payload) {
            continue;
        }
        try {
            ChatMessageEntity quoted = ChatMessageEntity::fromJson(*quote.payload);
            // The payload decides, not the query: a quote whose embedded message is a different
            // one is left unchanged.
            if (quoted.uuid != message.uuid) {
                continue;
            }
            quoted.status = ChatMessageStatus::recalled;
            SafeMessageChanges changes;
            changes.payload = toOptional(quoted.toPayloadJson());
            co_await ChatRepository::updateChatMessageWith(quote.uuid, changes);
        } catch (...) {
            // Caught per quote, so one payload that cannot be parsed does not keep the others from
            // being updated.
            AppLog::error(QStringLiteral("Error while ensuring recall of quoted message inside ") +
                              quote.uuid + QStringLiteral(" "),
                          std::current_exception());
        }
    }
}

// Derives the status to return to from the message's status log; without a result nothing is
// written. The message must have its database id, which is dereferenced without a check. Errors
// are logged and not passed on to the caller.
Task<> ChatManager::restoreMessageIfDeletedByRetention(ConversationEntity conversation,
                                                       ChatMessageEntity message, bool isFromSelf) {
    AppLog::info(QStringLiteral("Check if message was deleted by retention and try to restore MUUID: ") +
                 message.uuid);
    try {
        const std::vector<ChatMessageStatusLogEntity> logs =
            co_await ChatRepository::getStatusLogForMessage(*message.id, {});
        const std::optional<ChatMessageStatus> restored = restoredStatusFromLogs(logs, isFromSelf);
        if (restored) {
            AppLog::info(QStringLiteral("Restoring deleted by retention message ") + message.uuid +
                         QStringLiteral(" with status ") + toName(*restored));
            // The lambda runs at once and yields a copy that differs from the message only in its
            // status, from which the changes are built; the message itself stays unmodified.
            co_await ChatRepository::updateChatMessageWith(message.uuid, notificationChanges([&] {
                                                               ChatMessageEntity m = message;
                                                               m.status = *restored;
                                                               return m;
                                                           }()));
            // Follows the write, so that the refresh can take the restored message into account.
            co_await updateLastConversationMessage(conversation);
        }
    } catch (...) {
        AppLog::warn(QStringLiteral("Error during restoring deleted message"), std::current_exception());
    }
}

} // namespace orvo
