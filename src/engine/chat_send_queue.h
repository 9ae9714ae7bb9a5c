#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "foundation/async/completion.h"
#include "foundation/async/task_scope.h"

#include "foundation/async/task.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The user's pending messages leave through this queue: one pass at a time sends
// them conversation by conversation, in creation order, retries once with fresh
// keys on a key-hash refusal and marks what failed. A request during a pass makes
// the pass start over once it is done. It also owns the stored list of messages
// that failed to send, so that a re-send that succeeds (or fails again) is told
// apart from a first failure. Interface thread only.
class ChatSendQueue {
public:
    // One send of a message: a SIP or HTTP-like result code, never an exception.
    using SendOne = std::function<QCoro::Task<int>(ConversationEntity, ChatMessageEntity,
                                                   bool forceUpdateContactKeys, bool forceUpdateSenderKeys)>;
    // Puts a failed message back to pending (uploading its attachment again).
    using PrepareResend = std::function<QCoro::Task<bool>(ConversationEntity, ChatMessageEntity)>;
    using OnSendingFailed = std::function<QCoro::Task<>(ChatMessageEntity, int)>;

    // Every task of the queue holds a guard of `scope`, its owner's: the owner frees
    // the queue only after closing the scope and waiting for them.
    ChatSendQueue(TaskScope& scope, qint64 userOrvoId, SendOne sendOne, PrepareResend prepareResend,
                  OnSendingFailed onSendingFailed);
    ChatSendQueue(const ChatSendQueue&) = delete;
    ChatSendQueue& operator=(const ChatSendQueue&) = delete;

    // Starts a pass, or marks the running one to start over when it ends.
    void request();
    // Completes when the pass in progress (and any pass it asked for) has finished.
    Task<> waitUntilIdle();
    // After a reconnection: every failed message becomes pending again and is sent.
    Task<> resendFailedMessages();
    Task<> removeFromFailedMessages(QString uuid);

private:
    Task<> run();
    Task<> sendQueuedMessages(QString conversationUuid, std::vector<ChatMessageEntity> messages);
    Task<> markPendingMessagesWithTemporaryError();
    // The failed-messages list is owned here: loaded once, changed synchronously in
    // memory and written whole after each change, so concurrent senders never write
    // back a stale copy over another's change.
    Task<QStringList> failedToSendMessages();
    Task<QStringList> loadFailedMessagesList();
    Task<> changeFailedMessages(std::function<bool(QStringList&)> change);
    Task<> saveFailedMessagesList(QStringList uuids);

    TaskScope& m_scope;
    qint64 m_userOrvoId;
    SendOne m_sendOne;
    PrepareResend m_prepareResend;
    OnSendingFailed m_onSendingFailed;
    std::optional<Completion<>> m_run;
    bool m_needsUpdate = false;
    std::optional<QStringList> m_failedMessages;
};

} // namespace orvo
