#include "engine/chat_send_queue.h"

#include "database/repositories/chat_repository.h"
#include "database/store/user_store_manager.h"
#include "foundation/async/detached.h"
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
    runDetached(run(), QStringLiteral("The send queue failed"));
}

Task<> ChatSendQueue::waitUntilIdle() {
    const TaskScope::Guard guard = m_scope.enter();
    while (m_run && !m_run->isCompleted()) {
        const Completion<> pass = *m_run;
        co_await pass;
    }
}

Task<> ChatSendQueue::run() {
    const TaskScope::Guard guard = m_scope.enter();
    if (m_run && !m_run->isCompleted()) {
        m_needsUpdate = true;
        AppLog::info(QStringLiteral("Send messages queue marked as needs to be updated."));
        co_return;
    }
    for (;;) {
        AppLog::info(QStringLiteral("Send messages queue requested."));
        m_needsUpdate = false;
        Completion<> pass;
        m_run = pass;
        try {
            const std::vector<ChatMessageEntity> pending =
                co_await ChatRepository::getAllMessagesByStatuses({ChatMessageStatus::pending});
            AppLog::info(QString::number(pending.size()) + QStringLiteral(" messages to send"));
            std::vector<std::pair<QString, std::vector<ChatMessageEntity>>> groups;
            for (const ChatMessageEntity& message : pending) {
                auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& group) {
                    return group.first == message.conversationUuid;
                });
                if (it == groups.end()) {
                    groups.emplace_back(message.conversationUuid, std::vector<ChatMessageEntity>{});
                    it = std::prev(groups.end());
                }
                it->second.push_back(message);
            }
            AppLog::info(QString::number(groups.size()) + QStringLiteral(" groups to send"));
            std::vector<QCoro::Task<>> loops;
            for (auto& [uuid, messages] : groups) {
                loops.push_back(sendQueuedMessages(uuid, std::move(messages)));
            }
            for (QCoro::Task<>& loop : loops) {
                co_await loop; // each loop runs from its start; this only waits for all of them
            }
        } catch (...) {
            AppLog::error(QStringLiteral("The send queue pass failed"), std::current_exception());
        }
        pass.complete();
        if (!m_needsUpdate) {
            AppLog::info(QStringLiteral("Sending messages complete"));
            co_return;
        }
        AppLog::info(QStringLiteral("Update send messages queue requested"));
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
    const Json list = Json::parse(stored->toStdString(), nullptr, false);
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

Task<> ChatSendQueue::sendQueuedMessages(QString conversationUuid, std::vector<ChatMessageEntity> messages) {
    // Its own guard: a pass that fails early does not wait for its other loops.
    const TaskScope::Guard guard = m_scope.enter();
    AppLog::info(QStringLiteral("Sending queued messages"));
    std::optional<ConversationEntity> conversation;
    try {
        conversation = co_await ChatRepository::getConversationByUuid(conversationUuid);
    } catch (...) {
        AppLog::error(QStringLiteral("Cannot read conversation ") + conversationUuid,
                      std::current_exception());
    }
    if (!conversation) {
        // Nothing can be sent without its counterpart; the messages stay for a resend by the user.
        AppLog::warn(QStringLiteral("Conversation ") + conversationUuid +
                     QStringLiteral(" not found, marking its pending messages failed"));
        for (const ChatMessageEntity& message : messages) {
            SafeMessageChanges changes = statusChange(ChatMessageStatus::temporaryError);
            changes.statusTextFromServer = toOptional(QStringLiteral("444"));
            co_await ChatRepository::updateChatMessageWith(message.uuid, changes);
        }
        co_return;
    }
    const QStringList failedBefore = co_await failedToSendMessages();
    for (const ChatMessageEntity& message : messages) {
        if (m_needsUpdate) {
            AppLog::info(QStringLiteral("Message queue is being updated interrupt sending"));
            co_return;
        }
        const bool wasFailed = failedBefore.contains(message.uuid);
        int code = co_await m_sendOne(*conversation, message, false, false);
        if (code == 493 || code == 492) {
            AppLog::warn(
                QStringLiteral("The recipient xhash is invalid, send message with force update keys"));
            code = co_await m_sendOne(*conversation, message, code == 493, code == 492);
            AppLog::warn(QStringLiteral("Message sent with status: ") + QString::number(code));
        }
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

Task<> ChatSendQueue::markPendingMessagesWithTemporaryError() {
    std::vector<ChatMessageEntity> pending =
        co_await ChatRepository::getAllMessagesByStatuses({ChatMessageStatus::pending});
    for (ChatMessageEntity& message : pending) {
        message.status = ChatMessageStatus::temporaryError;
        message.statusTextFromServer = QStringLiteral("504");
    }
    co_await ChatRepository::updateListOfMessages(std::move(pending));
}

Task<> ChatSendQueue::resendFailedMessages() {
    const TaskScope::Guard guard = m_scope.enter();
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
