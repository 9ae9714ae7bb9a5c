#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "engine/receive_permit.h"
#include "foundation/async/completion.h"
#include "foundation/async/task_scope.h"

#include "foundation/async/task.h"

#include <QSet>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The user's pending messages leave through this queue: one pass at a time sends
// them conversation by conversation (the conversations side by side), in creation
// order, retries once with fresh keys on a key-hash refusal and marks what failed.
// A request during a pass reads the pending messages again and hands the new ones
// to the running pass: to its conversation's loop, or to a new loop; the pass takes
// each message once. A message the pass already tried that is pending again (a
// re-send) waits for a fresh pass after this one. It also owns the stored list of
// messages that failed to send, so that a re-send that succeeds (or fails again) is
// told apart from a first failure. Interface thread only.
class ChatSendQueue {
public:
    // One send of a message: a SIP or HTTP-like result code, never an exception.
    using SendOne = std::function<Task<int>(ConversationEntity, ChatMessageEntity,
                                            bool forceUpdateContactKeys, bool forceUpdateSenderKeys)>;
    // Puts a failed message back to pending (uploading its attachment again).
    using PrepareResend = std::function<Task<bool>(ConversationEntity, ChatMessageEntity)>;
    using OnSendingFailed = std::function<Task<>(ChatMessageEntity, int)>;

    // Every task of the queue holds a guard of `scope`, its owner's: the owner frees
    // the queue only after closing the scope and waiting for them.
    ChatSendQueue(TaskScope& scope, qint64 userOrvoId, SendOne sendOne, PrepareResend prepareResend,
                  OnSendingFailed onSendingFailed);
    ChatSendQueue(const ChatSendQueue&) = delete;
    ChatSendQueue& operator=(const ChatSendQueue&) = delete;

    // Starts a pass, or has the running one read the pending messages again.
    void request();
    // Completes when the pass in progress (and any pass it asked for) has finished.
    Task<> waitUntilIdle();
    // After a reconnection: every failed message becomes pending again and is sent.
    Task<> resendFailedMessages();
    Task<> removeFromFailedMessages(QString uuid);

private:
    // One read of the conversations that the loops started or grown by one read of the
    // pending messages need: a burst to many conversations costs one read, not one each.
    struct ConversationRead {
        TaskScope::Guard guard;
        QStringList uuids;
        Completion<std::shared_ptr<const std::map<QString, ConversationEntity>>> done;
    };
    // One conversation's messages waiting in the running pass; its loop runs while
    // the entry exists.
    struct ConversationQueue {
        std::deque<ChatMessageEntity> messages;
        // The read its loop takes the conversation from next, begun after its newest
        // messages joined (the conversation may have changed since the loop's last read).
        std::shared_ptr<ConversationRead> read;
    };

    Task<> run();
    // Takes the pending messages this pass has not taken yet.
    void distribute(const std::vector<ChatMessageEntity>& pending);
    // Gives up the messages still waiting in `queue`: a later read may take them again.
    void dropWaiting(ConversationQueue& queue);
    void wakePass();
    Task<> readConversations(std::shared_ptr<ConversationRead> read);
    // `guard` is taken by the pass, so a loop that starts always ends through the pass's count.
    Task<> sendQueuedMessages(TaskScope::Guard guard, QString conversationUuid);
    Task<> failConversation(QString conversationUuid);
    Task<> markPendingMessagesWithTemporaryError();
    // Lets the loops begin their sends one per turn of the event loop, so that the
    // answers that came meanwhile (and the recipients' copies they release) are read
    // between them instead of after every loop's own copy has gone out.
    Task<> takeSendTurn();
    Task<> passSendTurn(TaskScope::Guard guard);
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
    bool m_needsUpdate = false;         // a request came after the pass's last read
    bool m_needsFreshPass = false;      // a message the pass tried is pending again
    std::optional<Completion<>> m_wake; // the pass waits on it for a request or its loops
    int m_loops = 0;                    // conversation loops running in the pass
    QSet<QString> m_taken;              // messages the pass has taken
    QSet<QString> m_tried;              // ... and of those, the ones it has tried
    std::map<QString, ConversationQueue> m_queues;
    std::optional<QStringList> m_failedMessages;
    // Resends begun (one per reconnection): a send that went out before the latest one
    // began and failed for want of a connection must not mark the pending messages failed
    // behind it.
    quint64 m_resends = 0;
    ReceivePermit m_sendTurns; // held by the loop that began a send in this turn
};

} // namespace orvo
