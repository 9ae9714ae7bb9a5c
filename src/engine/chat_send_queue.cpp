#include "engine/chat_send_queue.h"

#include "database/repositories/chat_repository.h"
#include "database/store/user_store_manager.h"
#include "domain/json/json.h"
#include "foundation/async/detached.h"
#include "foundation/async/event_loop.h"
#include "foundation/log/app_log.h"

#include <algorithm>
#include <utility>

namespace orvo {
namespace {

bool is2xx(int code) {
    return code / 100 == 2;
}

SafeMessageChanges statusChange(ChatMessageStatus status) {
    SafeMessageChanges changes;
    changes.status = toOptional(status);
    return changes;
}

} // namespace

ChatSendQueue::ChatSendQueue(TaskScope& scope, qint64 userOrvoId, SendOne sendOne,
                             PrepareResend prepareResend, OnSendingFailed onSendingFailed)
    : m_scope(scope)
    , m_userOrvoId(userOrvoId)
    , m_sendOne(std::move(sendOne))
    , m_prepareResend(std::move(prepareResend))
    , m_onSendingFailed(std::move(onSendingFailed)) {}

void ChatSendQueue::request() {
    if (m_run && !m_run->isCompleted()) {
        m_needsUpdate = true;
        AppLog::info(QStringLiteral("Send messages queue marked as needs to be updated."));
        wakePass();
        return;
    }
    runDetached(run(), QStringLiteral("The send queue failed"));
}

Task<> ChatSendQueue::waitUntilIdle() {
    const TaskScope::Guard guard = m_scope.enter();
    while (m_run && !m_run->isCompleted()) {
        const Completion<> pass = *m_run;
        co_await pass;
    }
}

void ChatSendQueue::dropWaiting(ConversationQueue& queue) {
    for (const ChatMessageEntity& left : queue.messages) {
        m_taken.remove(left.uuid);
    }
    queue.messages.clear();
}

void ChatSendQueue::wakePass() {
    if (m_wake) {
        m_wake->complete();
    }
}

Task<> ChatSendQueue::run() {
    const TaskScope::Guard guard = m_scope.enter();
    for (;;) {
        AppLog::info(QStringLiteral("Send messages queue requested."));
        Completion<> pass;
        m_run = pass;
        m_needsUpdate = true;
        m_needsFreshPass = false;
        m_taken.clear();
        m_tried.clear();
        // The pass ends when its loops are done and no request came since its last read;
        // it never ends before its loops, so that the next pass cannot take a message
        // that one of them is still sending.
        while (m_needsUpdate || m_loops > 0) {
            if (!m_needsUpdate) {
                Completion<> wake;
                m_wake = wake;
                co_await wake;
                m_wake.reset();
                continue;
            }
            m_needsUpdate = false;
            try {
                const std::vector<ChatMessageEntity> pending =
                    co_await ChatRepository::getAllMessagesByStatuses({ChatMessageStatus::pending});
                distribute(pending);
            } catch (...) {
                AppLog::error(QStringLiteral("The send queue pass failed"), std::current_exception());
            }
        }
        pass.complete();
        if (!m_needsFreshPass) {
            AppLog::info(QStringLiteral("Sending messages complete"));
            co_return;
        }
        AppLog::info(QStringLiteral("Update send messages queue requested"));
    }
}

void ChatSendQueue::distribute(const std::vector<ChatMessageEntity>& pending) {
    int taken = 0;
    // Begun however the loop below ends: the loops it started wait for it.
    struct StartRead {
        ChatSendQueue* queue;
        std::shared_ptr<ConversationRead> read;
        ~StartRead() {
            if (read) {
                runDetached(queue->readConversations(std::move(read)),
                            QStringLiteral("Reading the conversations to send to failed"));
            }
        }
    } start{this, nullptr};
    std::shared_ptr<ConversationRead>& read = start.read;
    // Throws once the owner is closing, before the message counts as taken.
    auto conversationRead = [this, &read](const QString& conversationUuid) {
        if (!read) {
            read = std::make_shared<ConversationRead>(ConversationRead{m_scope.enter(), {}, {}});
        }
        if (!read->uuids.contains(conversationUuid)) {
            read->uuids.append(conversationUuid);
        }
        return read;
    };
    for (const ChatMessageEntity& message : pending) {
        if (m_taken.contains(message.uuid)) {
            // Waiting or on its way (its "sending" not stored yet), or tried and put back.
            m_needsFreshPass = m_needsFreshPass || m_tried.contains(message.uuid);
            continue;
        }
        const auto running = m_queues.find(message.conversationUuid);
        if (running != m_queues.end()) {
            running->second.read = conversationRead(message.conversationUuid);
            m_taken.insert(message.uuid);
            ++taken;
            running->second.messages.push_back(message);
            continue;
        }
        std::shared_ptr<ConversationRead> loopRead = conversationRead(message.conversationUuid);
        TaskScope::Guard loopGuard = m_scope.enter();
        m_taken.insert(message.uuid);
        ++taken;
        ConversationQueue& queue = m_queues[message.conversationUuid];
        queue.messages.push_back(message);
        queue.read = std::move(loopRead);
        ++m_loops;
        runDetached(sendQueuedMessages(std::move(loopGuard), message.conversationUuid),
                    QStringLiteral("Sending a conversation's messages failed"));
    }
    if (taken > 0) {
        AppLog::info(QString::number(taken) + QStringLiteral(" messages to send"));
    }
}

Task<> ChatSendQueue::readConversations(std::shared_ptr<ConversationRead> read) {
    const TaskScope::Guard guard = std::move(read->guard);
    try {
        std::vector<ConversationEntity> conversations =
            co_await ChatRepository::getConversationsByUuids(read->uuids);
        auto found = std::make_shared<std::map<QString, ConversationEntity>>();
        for (ConversationEntity& conversation : conversations) {
            const QString uuid = conversation.uuid;
            found->insert_or_assign(uuid, std::move(conversation));
        }
        read->done.complete(std::move(found));
    } catch (...) {
        read->done.completeError(std::current_exception());
    }
}

Task<QStringList> ChatSendQueue::failedToSendMessages() {
    if (!m_failedMessages) {
        QStringList loaded = co_await loadFailedMessagesList();
        // Another caller may have loaded and changed it meanwhile: its copy is newer.
        if (!m_failedMessages) {
            m_failedMessages = std::move(loaded);
        }
    }
    // A copy: returning the member itself would move the cached list out.
    co_return QStringList(*m_failedMessages);
}

Task<> ChatSendQueue::changeFailedMessages(std::function<bool(QStringList&)> change) {
    co_await failedToSendMessages();
    // Changed and queued for writing with no suspension in between: the store writes
    // the snapshots in the order of the changes.
    if (change(*m_failedMessages)) {
        co_await saveFailedMessagesList(*m_failedMessages);
    }
}

Task<QStringList> ChatSendQueue::loadFailedMessagesList() {
    const std::optional<QString> stored = co_await UserStoreManager::getValue(
        UserStoreManagerKey::failedToSendMessages, UserStoreEntry{false, std::nullopt, m_userOrvoId});
    if (!stored) {
        co_return QStringList();
    }
    const Json list = json::parseOrDiscarded(*stored);
    QStringList uuids;
    if (!list.is_array()) {
        AppLog::warn(QStringLiteral("Error converting failedToSendMessages to list: ") + *stored);
        co_return uuids;
    }
    for (const Json& item : list) {
        if (item.is_string()) {
            uuids.append(QString::fromStdString(item.get<std::string>()));
        }
    }
    co_return uuids;
}

Task<> ChatSendQueue::saveFailedMessagesList(QStringList uuids) {
    Json list = Json::array();
    for (const QString& uuid : uuids) {
        list.push_back(uuid.toStdString());
    }
    co_await UserStoreManager::setValue(UserStoreManagerKey::failedToSendMessages, json::dump(list),
                                        UserStoreEntry{false, std::nullopt, m_userOrvoId});
}

Task<> ChatSendQueue::removeFromFailedMessages(QString uuid) {
    const TaskScope::Guard guard = m_scope.enter();
    co_await changeFailedMessages([uuid](QStringList& uuids) { return uuids.removeAll(uuid) > 0; });
}

Task<> ChatSendQueue::takeSendTurn() {
    if (m_scope.isClosed()) {
        co_return; // the send itself refuses, as it would have
    }
    co_await m_sendTurns.acquire();
    if (m_scope.isClosed()) {
        m_sendTurns.release();
        co_return;
    }
    runDetached(passSendTurn(m_scope.enter()), QStringLiteral("Passing the send turn on failed"));
}

Task<> ChatSendQueue::passSendTurn([[maybe_unused]] TaskScope::Guard guard) {
    // The next loop begins its send at the event loop's next turn.
    Completion<> nextTurn;
    postToMainLoop([nextTurn]() mutable { nextTurn.complete(); });
    co_await nextTurn;
    m_sendTurns.release();
}

Task<> ChatSendQueue::sendQueuedMessages([[maybe_unused]] TaskScope::Guard guard, QString conversationUuid) {
    // When it ends, however it ends, its queue goes and the pass hears of it; what it
    // left (after a failure) may be taken again by a later read.
    struct LoopEnd {
        ChatSendQueue* queue;
        QString uuid;
        ~LoopEnd() {
            if (const auto it = queue->m_queues.find(uuid); it != queue->m_queues.end()) {
                queue->dropWaiting(it->second);
                queue->m_queues.erase(it);
            }
            --queue->m_loops;
            queue->wakePass();
        }
    };
    const LoopEnd end{this, conversationUuid};
    AppLog::info(QStringLiteral("Sending queued messages"));
    std::optional<ConversationEntity> conversation;
    for (;;) {
        auto queue = m_queues.find(conversationUuid);
        if (queue == m_queues.end() || queue->second.messages.empty()) {
            co_return;
        }
        if (const std::shared_ptr<ConversationRead> read = std::exchange(queue->second.read, nullptr)) {
            conversation.reset();
            try {
                const auto found = co_await read->done;
                if (const auto it = found->find(conversationUuid); it != found->end()) {
                    conversation = it->second;
                }
            } catch (...) {
                AppLog::error(QStringLiteral("Cannot read conversation ") + conversationUuid,
                              std::current_exception());
            }
            if (!conversation) {
                co_await failConversation(conversationUuid);
                co_return;
            }
            queue = m_queues.find(conversationUuid);
            if (queue == m_queues.end() || queue->second.messages.empty()) {
                co_return;
            }
        }
        const ChatMessageEntity message = queue->second.messages.front();
        queue->second.messages.pop_front();
        const QStringList failedBefore = co_await failedToSendMessages();
        const bool wasFailed = failedBefore.contains(message.uuid);
        const quint64 resendsBefore = m_resends;
        co_await takeSendTurn();
        int code = co_await m_sendOne(*conversation, message, false, false);
        if (code == 493 || code == 492) {
            AppLog::warn(
                QStringLiteral("The recipient xhash is invalid, send message with force update keys"));
            code = co_await m_sendOne(*conversation, message, code == 493, code == 492);
            AppLog::warn(QStringLiteral("Message sent with status: ") + QString::number(code));
        }
        m_tried.insert(message.uuid);
        if (!is2xx(code)) {
            SafeMessageChanges changes = statusChange(code == 413 ? ChatMessageStatus::permanentError
                                                                  : ChatMessageStatus::temporaryError);
            changes.statusTextFromServer = toOptional(QString::number(code));
            const ChatMessageEntity updated =
                co_await ChatRepository::updateChatMessageWith(message.uuid, changes);
            if (wasFailed) {
                AppLog::info(
                    QStringLiteral("Skip handling failed sending of the message that was failed to send "
                                   "before. MUID: ") +
                    message.uuid);
                continue;
            }
            if (m_onSendingFailed) {
                co_await m_onSendingFailed(updated, code);
            }
            if (code == 504) {
                AppLog::info(QStringLiteral(
                    "Not connected, stop sending messages and mark pending with temporary error."));
                // Every loop of the pass stops at its next message; what waits stays pending
                // until the mark below, and a request after it is read again.
                for (auto& [uuid, waiting] : m_queues) {
                    dropWaiting(waiting);
                }
                if (m_resends != resendsBefore) {
                    // The connection came back while this send failed, and its resend has
                    // read the failed messages (and may have put them back to pending): the
                    // mark would turn them failed again behind it, and nothing would send
                    // them until the next reconnection. The pass reads the pending ones
                    // again instead, this one among them once its resend puts it back.
                    AppLog::info(QStringLiteral("Reconnected meanwhile: the pending messages are sent now."));
                    m_taken.remove(message.uuid);
                    m_tried.remove(message.uuid);
                    m_needsUpdate = true;
                    co_return;
                }
                m_needsUpdate = false;
                co_await markPendingMessagesWithTemporaryError();
                co_return;
            }
            continue;
        }
        if (wasFailed) {
            AppLog::info(QStringLiteral("Re-send succeeded. Remove message ") + message.uuid +
                         QStringLiteral(" from failed messages list."));
            co_await removeFromFailedMessages(message.uuid);
        }
    }
}

Task<> ChatSendQueue::failConversation(QString conversationUuid) {
    // Nothing can be sent without its counterpart; the messages stay for a resend by the user.
    AppLog::warn(QStringLiteral("Conversation ") + conversationUuid +
                 QStringLiteral(" not found, marking its pending messages failed"));
    const auto queue = m_queues.find(conversationUuid);
    if (queue == m_queues.end() || queue->second.messages.empty()) {
        co_return;
    }
    QStringList uuids;
    for (const ChatMessageEntity& message : queue->second.messages) {
        uuids.append(message.uuid);
        m_tried.insert(message.uuid);
    }
    queue->second.messages.clear();
    // One job: all of them are marked, or (when it fails) all stay pending for a later pass.
    SafeMessageChanges changes = statusChange(ChatMessageStatus::temporaryError);
    changes.statusTextFromServer = toOptional(QStringLiteral("444"));
    co_await ChatRepository::runOnDatabaseWorker([uuids, changes](const ChatTransaction& stores) -> Task<> {
        for (const QString& uuid : uuids) {
            // One deleted meanwhile is not there to mark.
            const std::optional<ChatMessageEntity> stored = co_await stores.messages().findByUuid(uuid);
            if (stored) {
                co_await stores.messages().safeMessageUpdate(uuid, changes);
            }
        }
    });
}

Task<> ChatSendQueue::markPendingMessagesWithTemporaryError() {
    // One statement: a message that leaves pending meanwhile (a send that got through)
    // keeps what its own write stored.
    co_await ChatRepository::changeStatusOfAllMessages(
        ChatMessageStatus::pending, ChatMessageStatus::temporaryError, QStringLiteral("504"));
}

Task<> ChatSendQueue::resendFailedMessages() {
    const TaskScope::Guard guard = m_scope.enter();
    ++m_resends;
    const std::vector<ChatMessageEntity> failed = co_await ChatRepository::getAllMessagesByStatuses(
        {ChatMessageStatus::temporaryError, ChatMessageStatus::failedToSendAttachment});
    if (!failed.empty()) {
        QStringList uuids;
        for (const ChatMessageEntity& message : failed) {
            uuids.append(message.uuid);
        }
        co_await changeFailedMessages([uuids](QStringList& list) {
            list = uuids;
            return true;
        });
    }
    for (const ChatMessageEntity& message : failed) {
        const std::optional<ConversationEntity> conversation =
            co_await ChatRepository::getConversationByUuid(message.conversationUuid);
        if (!conversation) {
            AppLog::warn(QStringLiteral("Failed to resend the message ") + message.uuid +
                         QStringLiteral(" since conversation ") + message.conversationUuid +
                         QStringLiteral(" not found."));
            continue;
        }
        co_await m_prepareResend(*conversation, message);
    }
    request();
}

} // namespace orvo
