#pragma once

#include "database/app/app_user_entity.h"
#include "database/entities/chat_message_entity.h"
#include "database/entities/chat_message_status_log_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/user/chat_message_dao.h"
#include "domain/chat/chat_message_attachment_params.h"
#include "domain/chat/message_status.h"
#include "domain/chat/reload_messages_result.h"
#include "domain/settings/contacts_name_order.h"
#include "engine/change_notifications/cn_event.h"
#include "engine/chat_engine_dependencies.h"
#include "engine/receipt_rules.h"
#include "engine/receive_permit.h"
#include "foundation/async/broadcast.h"
#include "foundation/async/completion.h"
#include "foundation/async/task_scope.h"
#include "foundation/errors/exception.h"
#include "foundation/lifecycle/app_lifecycle_mixin.h"
#include "foundation/time/clock.h"
#include "messaging/catchup/orvo_sip_catch_up_progress.h"
#include "messaging/session/orvo_sip.h"

#include "foundation/async/task.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvo {

class ChatTransaction;

class ChatManagerAlreadyInitializedException : public Exception {
public:
    QString toString() const override {
        return QStringLiteral("ChatManager already initialized. Call ChatManager.destroy() first.");
    }
};

// Sending could not reach a connected session.
class SipCannotConnectError : public Exception {
public:
    explicit SipCannotConnectError(QString message)
        : m_message(std::move(message)) {}
    QString toString() const override { return QStringLiteral("SipError(cannotConnect): ") + m_message; }

private:
    QString m_message;
};

class ChatSendQueue;

enum class SipCatchUpType { viaSip, viaWebLoadAllData };
enum class CatchUpEagerProcessingRequestPurpose; // messaging/catchup/catch_up_coordinator.h

struct ChatManagerSettings {
    AppUserEntity user;
    SipServer server;
    SipProfile profile;
    SipCatchUpType catchUpType = SipCatchUpType::viaSip;
    bool isFirstRun = false;
    int messageRetentionDays = 30;
    std::function<Task<>(ChatMessageEntity, int)> onMessageSendingFailed;
    SipClient::ErrorCallback onSipError;
    bool pellaryMessageArchiving = false;
    ContactsNameOrder nameOrder = ContactsNameOrder::firstNameLastName;
    // How long the connection may stay connecting before the session is resumed. The
    // application keeps the default; a test may pass a shorter one.
    std::chrono::milliseconds connectingWatchdog = std::chrono::seconds(7);
};

// The chat engine of the signed-in user: owns the messaging session, sends the
// user's messages and statuses through one send queue, stores what it receives
// under one receive permit, supervises the connection and publishes the
// process-wide streams for the interface. One instance at a time; interface
// thread only.
class ChatManager : public OrvoSipChatEngine, public AppLifecycleMixin {
public:
    static constexpr qint64 kMessageSizeLimit = 32000;

    ~ChatManager() override;
    ChatManager(const ChatManager&) = delete;
    ChatManager& operator=(const ChatManager&) = delete;

    // Throws ChatManagerAlreadyInitializedException while an engine exists. An
    // engine whose start fails is destroyed before the failure is passed on.
    static Task<> initialize(ChatManagerSettings settings, ChatEngineDependencies dependencies);
    static Task<> destroy();
    // Throws StateError "ChatManager not initialized. Call ChatManager.initialize() first."
    static ChatManager& instance();
    static bool hasCurrent();
    static bool isConnected();
    static bool canConnectOrResume();
    static bool isCatchUpInProgress();
    static const SipConnectionState& connectionState();
    // Newly stored incoming chat messages; never closed.
    static Broadcast<ChatMessageEntity>& messageStream();
    static Broadcast<CNEventPtr>& changeNotificationsStream();
    static ReplayBroadcast<SipConnectionState>& connectionStateStream();
    // Told after an engine has been created (true) and after it is gone (false).
    static Broadcast<bool>& instanceStream();
    // A sign-out of the engine's user has begun (its /logout is about to go out): the
    // engine starts no more work that reaches the server for the ending session (the
    // conversation-status sync of a catch-up's end or a change notification, the
    // change-notification queue, resends and reconnects), and the hold completes once
    // such work already under way has ended. Nothing happens without an engine.
    static Task<> holdForSignOut();
    // The sign-out failed and the user stays signed in: the engine takes its session's
    // work up again, a status sync it refused meanwhile included.
    static void releaseSignOutHold();
    static bool isHeldForSignOut();
    static bool checkMessageSizeLimit(const std::optional<ChatMessageAttachmentParams>& attachment,
                                      const std::optional<QString>& payload, const QString& text);

    // OrvoSipChatEngine
    bool hasInstance() const override;
    SipConnectionStatus publishedConnectionStatus() const override;
    Task<> markMessageSent(ChatMessageEntity message, QDateTime serverReceivedAt) override;

    const AppUserEntity& user() const { return m_user; }
    OrvoSip& sip() { return *m_sip; }
    int messageRetentionDays() const { return m_messageRetentionDays; }

    Task<> pauseSip(bool isAppPause = false, bool logout = false);
    Task<bool> resumeSip();
    void updateMessageRetention(int days);
    // Takes the policy's period: a longer one reloads as `updateMessageRetention` does
    // (what the shorter one dropped as too old comes again); a shorter one only narrows
    // what is taken from now on, the retention pass marks what is stored.
    void followMessageRetention(int days);
    void setPellaryMessageArchiving(bool on);
    Task<> updateSoundPreferences();
    bool isPendingFreshLoad() const { return m_sip->catchUpParams().freshDataLoad; }
    // The session's catch-up progress and its changes; the empty progress and a
    // silent stream when the catch-up is not the built-in one.
    OrvoSipCatchUpProgress catchUpProgress() const;
    Broadcast<OrvoSipCatchUpProgress>& catchUpProgressChanges();
    // Asks the catch-up to process its batches eagerly for `purpose`, or withdraws
    // that ask; nothing happens when the catch-up is not the built-in one.
    void setEagerProcessing(CatchUpEagerProcessingRequestPurpose purpose, bool on);

    // --- sending
    Task<ChatMessageEntity>
    createMessage(ConversationEntity conversation, QString text, ContactsNameOrder nameOrder,
                  std::optional<MediaFileEntity> mediaFile = std::nullopt,
                  std::optional<QString> payload = std::nullopt,
                  ChatMessagePayloadType payloadType = ChatMessagePayloadType::none,
                  std::optional<qint64> totalRecipientCount = std::nullopt,
                  std::optional<ChatMessageAttachmentParams> attachment = std::nullopt,
                  bool isAckRequired = false, ChatMessagePriority priority = ChatMessagePriority::normal,
                  std::optional<qint64> responseToOrvoId = std::nullopt);
    Task<> sendMessage(ConversationEntity conversation, ChatMessageEntity message);
    Task<> forwardMessages(QStringList conversationUuids, ContactsNameOrder nameOrder,
                           std::vector<ChatMessageEntity> messages);
    Task<ChatMessageEntity> createParticipantsChangedEventMessage(ConversationEntity conversation,
                                                                  QList<qint64> added,
                                                                  std::optional<qint64> previousRecipient,
                                                                  QList<qint64> removed);
    Task<bool> prepareResendingMessage(ConversationEntity conversation, ChatMessageEntity message,
                                       bool notifyOnFailure = true, bool processWithSending = true);
    // Completes when the send pass in progress (and any pass it asked for) has finished.
    Task<> waitForSendQueue();

    // --- statuses
    Task<> readMessages(std::vector<ChatMessageEntity> messages);
    Task<ChatMessageEntity> ackMessage(ChatMessageEntity message);
    Task<> deleteMessages(std::vector<ChatMessageEntity> messages);
    Task<> recallMessage(ChatMessageEntity message);

    // --- conversations
    Task<> updateLastConversationMessage(ConversationEntity conversation,
                                         bool enableUnarchiveConversation = false);
    Task<> archiveConversation(QString uuid);
    Task<std::optional<ConversationEntity>> deleteConversation(QString uuid, bool onlyLocally = false,
                                                               std::optional<QDateTime> timestamp = {});
    static Task<> syncConversationStatuses(bool ensureCatchupFinished = false);
    // Pure: the conversation to store for a received message.
    ConversationEntity conversationResolver(const QString& uuid, const QDateTime& createdAt,
                                            const std::optional<ConversationEntity>& stored, bool isFromSelf,
                                            const SipJsonMessage& message,
                                            const BaseOrvoContact& recipientContact,
                                            bool logResolving = true) const;

    // --- receiving (the session's callbacks; public for the batch and push paths)
    Task<OrvoMessageProcessingResponse> handleMessage(SipJsonMessage message, bool isSilent,
                                                      BaseOrvoContact recipientContact);
    Task<SipStatusCode> handleNotification(SipNotification notification, bool isCatchUpProcessing = false);
    // Stores the message as an unprocessed row (its packet kept) and answers 493 for
    // an undecipherable one-to-one message, 200 otherwise; never throws.
    Task<OrvoMessageProcessingResponse> handleMessageProcessingFailed(SipJsonMessage message,
                                                                      OrvoSipPacketProcessingResultType type);
    // Processes the conversation's unprocessed messages again, oldest first; a message
    // that succeeds replaces its row under the same UUID. Throws ContactException
    // when the conversation's contact is deleted or failed.
    Task<ReloadMessagesResult> reloadUnprocessedMessages(QString conversationUuid, qint64 contactOrvoId,
                                                         OrvoContactType contactType);
    // The catch-up's chunks, each under one hold of the receive permit; a failure is passed on.
    Task<> handleMessagesBatch(std::vector<OrvoSipPacketProcessingSuccess> batch);
    Task<> handleNotificationsBatch(std::vector<SipNotification> batch);
    // The rules of a notification for a stored message (not stored).
    ChatMessageEntity
    updateChatMessageOnNotification(const ChatMessageEntity& message, SipNotificationType type,
                                    bool isNewUpdate = false,
                                    const std::optional<SipNotification>& notification = {}) const;

    // --- one send (the queue's step; returns a result code, never throws)
    Task<int> sendOne(ConversationEntity conversation, ChatMessageEntity message,
                      bool forceUpdateContactKeys = false, bool forceUpdateSenderKeys = false);

protected:
    void onResumed() override;
    void onPaused() override;
    void onDesktopSleep() override;
    void onDesktopWokeUp() override;

private:
    ChatManager(ChatManagerSettings settings, ChatEngineDependencies dependencies);

    // Runs the task that `start` makes inside the engine's scope, so `destroy` frees
    // the engine only after it has ended; refused (StateError) once `destroy` began.
    template <typename Start> auto inScope(Start&& start) -> decltype(start()) {
        return orvo::inScope(m_tasks, std::forward<Start>(start));
    }

    static void handleConnectionState();
    // Resends what failed once the connection is back.
    static void handleConnected();
    static void handleConnectionTimeout();
    void pauseHandling();
    void resumeHandling();
    void markSendingAsFailed();

    // sending
    Task<ChatMessageEntity> updateChatMessageStatus(ChatMessageEntity message,
                                                    std::optional<ChatMessageStatus> status,
                                                    bool clearPreviousServerStatusText = false,
                                                    std::optional<QDateTime> serverReceivedAt = {});
    Task<> ensureSipConnected();
    Task<int> sendOneUnguarded(ConversationEntity conversation, ChatMessageEntity message,
                               bool forceUpdateContactKeys, bool forceUpdateSenderKeys);
    Task<MediaFileEntity> uploadAttachment(MediaFileEntity file, qint64 contactId);

    // conversations: updateLastConversationMessage in two parts, so that another job
    // on the database worker can carry the write (the sent mark of the message sent)
    struct LastMessageOutcome {
        bool hidden = false;
        bool archived = false;
        ConversationEntity stored; // the conversation as written
    };
    // The job's part: the conversation's last message read and its changed columns written.
    static Task<> storeLastConversationMessage(const ChatTransaction& stores, QString conversationUuid,
                                               QDateTime now, std::shared_ptr<LastMessageOutcome> outcome);
    // The same for `conversation` as it is to be stored, `stored` being its row as read in
    // this transaction: the columns in which they differ are written with the last message.
    static Task<> settleLastConversationMessage(const ChatTransaction& stores,
                                                const ConversationEntity& stored,
                                                ConversationEntity conversation, QDateTime now,
                                                std::shared_ptr<LastMessageOutcome> outcome);
    // What follows the commit.
    Task<> afterLastConversationMessage(QString conversationUuid, bool enableUnarchiveConversation,
                                        LastMessageOutcome outcome);

    // statuses
    Task<> sendStatusAndCreateStatusLogs(std::vector<ChatMessageEntity> messages, MessageStatus status,
                                         std::optional<std::vector<ChatMessageStatusLogEntity>> logs = {});
    Task<> resendFailedStatuses();
    Task<> handleMessagesListDeleted(std::vector<ChatMessageEntity> messages, std::optional<qint64> byUserId,
                                     bool addLogs = true, std::optional<QDateTime> timestamp = {});
    Task<> handleMessageRecalledNotification(ChatMessageEntity message, std::optional<qint64> byUserId,
                                             QDateTime at, bool addLogs = true);
    Task<> ensureRecallQuotedMessages(ChatMessageEntity message);
    Task<> restoreMessageIfDeletedByRetention(ConversationEntity conversation, ChatMessageEntity message,
                                              bool isFromSelf);
    // Deletes the message's file unless a message outside `leaving` (the messages being
    // deleted or recalled with it) still uses it.
    Task<> deleteAttachmentOf(const ChatMessageEntity& message, const QSet<QString>& leaving = {});

    // receiving
    Task<BaseOrvoContact> resolveMessageRecipientContact(const SipJsonMessage& message);
    // What a sender or server says of a time is bounded by this device's clock: at most
    // this far after the device received the message.
    static constexpr qint64 kAllowedSkewMs = 5 * 60 * 1000;
    // Data "createdAt", else the "X-created" header; nothing when neither is readable.
    static std::optional<QDateTime> senderCreatedAt(const SipJsonMessage& message);
    // The server's receive time ("X-inctime"), else the device's.
    static QDateTime serverReceiveTimeOf(const SipJsonMessage& message);
    // Whether `at` lies between the retention before the device's receive time and the
    // allowed skew after it.
    static bool plausibleAt(const QDateTime& at, const QDateTime& deviceReceivedAt, int retentionDays);
    // The sender's creation time when plausible, else the server's receive time when
    // that is, else the device's receive time.
    static QDateTime decideCreatedAt(const std::optional<QDateTime>& sender,
                                     const std::optional<QDateTime>& server,
                                     const QDateTime& deviceReceivedAt, int retentionDays);
    // The server's receive time when it lies between the creation time less the skew
    // and the device's receive time plus the skew; the creation time otherwise.
    static QDateTime boundedServerTime(const std::optional<QDateTime>& server, const QDateTime& createdAt,
                                       const QDateTime& deviceReceivedAt);
    // Before `oldest` by both the sender's and the server's clock.
    static bool pastRetention(const std::optional<QDateTime>& sender, const std::optional<QDateTime>& server,
                              const QDateTime& oldest);
    // A received message with a stored field (text, subject, payload, file name...) longer
    // than a sent message may be is refused whole (answered 406).
    static bool exceedsFieldCap(const SipJsonMessage& message);

    // What a received chat message is to the store; both receive paths decide by it.
    enum class ReceivedKind {
        tooOld,      // before the retention cut-off: nothing is stored
        tooLong,     // a text over the cap: nothing is stored
        foreignUuid, // its uuid is stored for another sender: nothing changes
        ownCopySeenAgain,
        duplicate,        // stored already: nothing changes
        deletedSeenAgain, // stored as deleted: restored when the retention deleted it
        newMessage,       // stored now (replacing an unprocessed row of the same sender)
    };
    struct ReceivedClass {
        ReceivedKind kind = ReceivedKind::newMessage;
        QString conversationUuid;
        bool isFromSelf = false;
        QDateTime createdAt;
        bool replacesUnprocessed = false;
        // The own copy seen again: the server's receive time ("X-inctime"), the only
        // thing it changes, in both receive paths.
        std::optional<QDateTime> ownCopyServerTime;
    };
    // Throws JsonReadError without "conversationUuid". A catch-up chunk passes over a
    // message past the retention without a log line (`logTooOld` false): a long absence
    // would log one for each.
    ReceivedClass classifyReceivedMessage(const SipJsonMessage& message,
                                          const std::optional<ChatMessageEntity>& stored,
                                          bool logTooOld = true) const;
    // The same for the user `userId` with a retention of `retentionDays`: reads no
    // engine state, so the database worker runs it too.
    static ReceivedClass classifyReceived(const SipJsonMessage& message,
                                          const std::optional<ChatMessageEntity>& stored, qint64 userId,
                                          int retentionDays, bool logTooOld = true);
    // Who may post into a conversation. A message enters only the conversation its
    // addressing names: a one-to-one message the conversation with its sender, a group
    // message its group's conversation, and that only from a member as the store knows
    // the group. The one exception is a participants-changed event, which may name the
    // conversation it moves to its new group. A refused message is dropped with a log
    // line naming no content.
    // The addressing alone, from the stored row (none: a new conversation fits).
    bool addressingFits(const std::optional<ConversationEntity>& stored,
                        const BaseOrvoContact& recipientContact, const QString& messageUuid) const;
    // Whether the message may enter `stored` (or a new conversation when none).
    Task<bool> admitsReceived(const std::optional<ConversationEntity>& stored, const SipJsonMessage& message,
                              const BaseOrvoContact& recipientContact, bool isFromSelf);
    // Whether a received message needs a group's members to be admitted, which only the
    // engine's path looks up.
    static bool needsGroupCheck(const std::optional<ConversationEntity>& stored,
                                const BaseOrvoContact& recipientContact, bool isFromSelf);
    // The member ids of the stored group, or nothing when the store does not hold it.
    static Task<std::optional<std::vector<std::int64_t>>> storedGroupMembers(qint64 groupId,
                                                                             OrvoContactType type);
    // Whether `who` is a member of the stored group, asked of the server once more when
    // the stored copy says no; nothing when the group is not stored at all.
    Task<std::optional<bool>> isGroupMember(qint64 groupId, OrvoContactType type, qint64 who);
    // The member an own reply in a sent broadcast goes to.
    std::optional<qint64> broadcastReplyTarget(const ConversationEntity& conversation, bool isFromSelf,
                                               const BaseOrvoContact& recipientContact) const;
    // The status a message deleted by the retention clean-up gets back, or nothing
    // when its log holds a deletion by the user.
    static std::optional<ChatMessageStatus>
    restoredStatusFromLogs(const std::vector<ChatMessageStatusLogEntity>& logs, bool isFromSelf);
    Task<> handleChatMessage(const SipJsonMessage& message, std::optional<ChatMessageEntity> stored,
                             bool isSilent, const BaseOrvoContact& recipientContact);
    Task<> handleOwnCopySeenAgain(const ChatMessageEntity& stored, const ReceivedClass& received);
    // A plain text message (no attachment, quote or event) is received as one job on
    // the database worker (receiveOnWorker); the others take handleChatMessage.
    static bool isPlainChatMessage(const SipJsonMessage& message);
    // Reads the stored row and conversation, classifies, resolves and writes the
    // message, its status-log rows and the conversation's changed columns as one job
    // on the database worker, queued while `hold` keeps the receive permit; the permit
    // is released once the job is queued, so the next message's job can share its
    // commit. A message seen again in a form that needs more than the store (the own
    // copy, a restored one) goes on to handleChatMessage under the permit.
    Task<> receiveOnWorker(const SipJsonMessage& message, bool isSilent,
                           const BaseOrvoContact& recipientContact, std::optional<PermitHold>& hold);
    // After a received message is stored: the server unarchive, the group check, the announcement.
    Task<> afterReceivedStored(const ChatMessageEntity& saved, const ConversationEntity& conversation,
                               bool isFromSelf, bool isSilent);
    // What a received message's fields give, without its attachment.
    static void checkReceivedFields(const Json& data);
    static std::optional<QString> receivedPayload(const Json& data);
    static ChatMessageEntity receivedRow(const SipJsonMessage& message,
                                         const ConversationEntity& conversation, const QDateTime& createdAt,
                                         bool isFromSelf, std::optional<qint64> responseToOrvoId,
                                         const std::optional<MediaFileEntity>& mediaFile,
                                         std::optional<QString> payload);
    Task<ChatMessageEntity> prepareMessage(const SipJsonMessage& message,
                                           const ConversationEntity& conversation, const QDateTime& createdAt,
                                           bool isFromSelf, std::optional<qint64> responseToOrvoId);
    // The text of a received event message as it is stored: its originator the verified
    // sender, its added and removed members only those the stored group (loaded again
    // once when it disagrees) confirms. The server's own events are kept as they came.
    Task<QString> verifiedEventText(const SipJsonMessage& message, const ConversationEntity& conversation,
                                    QString text);
    // Moves a received reply's times just after those of the stored message it quotes
    // when they are not already later.
    static Task<> keepAfterQuoted(ChatMessageEntity& row);
    // A received attachment names a stored file by url: it is that file only when
    // the key is the same and a stored message of the same sender already uses it.
    Task<bool> mayShareFile(const MediaFileEntity& file, const SipJsonMessage& message,
                            const std::optional<QString>& key) const;
    // The local row of a quoted message's file, or nothing.
    Task<std::optional<qint64>> quotedFileId(const std::optional<QString>& quotedUuid, const QString& url,
                                             const std::optional<QString>& key);
    static std::vector<ChatMessageStatusLogEntity>
    prepareLogsForReceivedMessage(const SipJsonMessage& message, const ChatMessageEntity& stored,
                                  bool isFromSelf);
    // The conversation of a received message as it should be stored; `changed` when
    // that differs from the stored row (or there is none).
    struct ResolvedConversation {
        ConversationEntity conversation;
        bool changed = false;
        bool refused = false;                     // the message may not enter it: nothing to store
        std::optional<ConversationEntity> stored; // as read before resolving
    };
    // Reads and resolves without writing, so that the write can join the transaction
    // that stores the message (an event message's conversation is written at once).
    Task<ResolvedConversation> resolveConversationChanges(const QString& uuid, const QDateTime& createdAt,
                                                          const SipJsonMessage& message,
                                                          const BaseOrvoContact& recipientContact);
    // Resolves and writes the conversation when it changed; the stored conversation.
    Task<ConversationEntity> resolveConversation(const QString& uuid, const QDateTime& createdAt,
                                                 const SipJsonMessage& message,
                                                 const BaseOrvoContact& recipientContact);
    // The conversation moved to the group a participants-changed event names, not yet
    // stored; nothing when the event moves nothing or its sender may not move it: the
    // sender belongs to the conversation and to the new group, the user is in that
    // group and the group is active.
    Task<std::optional<ConversationEntity>> participantsChangedMove(const ConversationEntity& conversation,
                                                                    const SipJsonMessage& message,
                                                                    bool isFromSelf);
    // A received row to write: with its envelope when it is new (its status log is
    // written with it), without for a stored row changed (restored, or the own copy's
    // server time).
    struct ReceivedWrite {
        ChatMessageEntity row;
        std::optional<SipJsonMessage> envelope;
        bool isFromSelf = false;
    };
    // A conversation as read before its messages were resolved (none when new) and as
    // they leave it.
    struct ConversationWrite {
        std::optional<ConversationEntity> before;
        ConversationEntity after;
        // `before` was read in the same transaction just now: it is the stored row.
        bool beforeIsStored = false;
    };
    // The one write sequence of received messages, whichever way they came (one on the
    // database worker, one from the engine, or a catch-up chunk), inside the caller's
    // transaction: each conversation (inserted when new, else only the columns its
    // messages changed, so a concurrent change of another column stays), the rows in
    // one list write, the status-log rows of the new ones, then each conversation's
    // last message (with the columns of a conversation read in this transaction, in
    // one write). The rows get their ids; one outcome per conversation, in order.
    static Task<> writeReceived(const ChatTransaction& stores, std::vector<ConversationWrite> conversations,
                                std::vector<ReceivedWrite>& writes, QDateTime now,
                                std::vector<LastMessageOutcome>& outcomes);
    // One received row and its conversation through writeReceived in one transaction;
    // the row and the conversation as stored.
    Task<std::pair<ChatMessageEntity, LastMessageOutcome>>
    storeReceivedMessage(const SipJsonMessage& message, ChatMessageEntity row, ConversationWrite conversation,
                         bool isFromSelf);
    Task<> checkMessagingGroupMembership(const ConversationEntity& conversation);

    // notifications
    // A catch-up chunk's receipts, each with its time, in order: each checked for who
    // reports it, then all applied in one job on the database worker.
    Task<> applyCaughtUpReceipts(std::vector<TimedReceipt> receipts);
    // Whether `by` may report a receipt of the message (engine/receipt_rules.h), a
    // group's members as the store holds them.
    Task<bool> isRecipientOf(const ChatMessageEntity& message, SipNotificationType type,
                             std::optional<qint64> by);
    // Applies a delivery, read, recipient-status or acknowledgement receipt placed at `at`
    // to the stored row and logs it, in one transaction.
    Task<> applyReceipt(const ChatMessageEntity& message, const SipNotification& n, QDateTime at);
    // A delivery (200), read, acknowledgement (with its time) or recipient status of a
    // live NOTIFY: checked, applied and logged as one job on the database worker.
    bool receiptTakesWorker(const SipNotification& n) const;
    // Queues the job while `hold` keeps the receive permit, then releases it; false
    // (nothing written) when the message's conversation is a group, whose members the
    // engine looks up: the caller then takes the receipt the long way.
    Task<bool> applyReceiptOnWorker(const SipNotification& n, std::optional<PermitHold>& hold);
    Task<> handleMessageStatusNotification(const ChatMessageEntity& message, const SipNotification& n);
    Task<> handleRecipientStatusNotification(const ChatMessageEntity& message, const SipNotification& n);
    Task<> handleMessageOpenedNotification(const ChatMessageEntity& message, const SipNotification& n);
    Task<> handleMessageAckNotification(const ChatMessageEntity& message, const SipNotification& n);
    Task<> resendUndecipherableMessage(const SipNotification& n);
    bool isOwn(const SipNotification& n) const { return n.orvoId == m_user.orvoId; }
    // Every field a notification may change, written in one statement.
    static SafeMessageChanges notificationChanges(const ChatMessageEntity& m);

    // Every coroutine of this engine holds a guard of it (taken as its first step, or
    // by `inScope` for the session's and the send queue's callbacks): `destroy` closes
    // it and waits for the last one before it frees the engine.
    TaskScope m_tasks{QStringLiteral("The chat engine was destroyed")};
    // The engine's own work for its user's server session, each piece holding a guard
    // of it: `holdForSignOut` closes it and waits for the last one; a failed sign-out
    // puts a new one in its place.
    std::unique_ptr<TaskScope> m_sessionWork = newSessionWork();
    static std::unique_ptr<TaskScope> newSessionWork() {
        return std::make_unique<TaskScope>(QStringLiteral("The session is signing out"));
    }
    // A guard of the session's work, or nothing while a sign-out holds it.
    std::optional<TaskScope::Guard> enterSessionWork();
    // A status sync was refused during a sign-out: a failed sign-out runs it again.
    bool m_statusSyncRefused = false;
    AppUserEntity m_user;
    SipServer m_server;
    ChatEngineDependencies m_dependencies;
    std::shared_ptr<OrvoSipChatEngine> m_sessionEngine; // the session's view of this engine
    std::unique_ptr<OrvoSip> m_sip;
    ReceivePermit m_receivePermit;
    int m_messageRetentionDays;
    // The period of the last reload for a longer retention: a second ask for the same
    // period does not reload again.
    std::optional<int> m_reloadedForRetention;
    std::function<Task<>(ChatMessageEntity, int)> m_onMessageSendingFailed;
    bool m_pellaryMessageArchiving;
    std::chrono::milliseconds m_connectingWatchdog;
    std::unique_ptr<ChatSendQueue> m_sendQueue;
    // Resends after a 493 from a recipient, at most one per (message, recipient, key hash).
    QSet<QString> m_undecipherableResends;
    // The recipients' copies on their way (message uuid to conversation uuid): the sent
    // mark their answer brings also stores the conversation's last message, in its job.
    QHash<QString, QString> m_lastMessageWithSentMark;
    Subscription m_stateSubscription;
};

} // namespace orvo
