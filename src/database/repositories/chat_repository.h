#pragma once

#include "database/changes/live_query.h"
#include "database/entities/chat_message_entity.h"
#include "database/entities/chat_message_status_log_entity.h"
#include "database/entities/chat_message_with_attachment.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/conversation_view.h"
#include "database/entities/quick_message_entity.h"
#include "database/user/chat_message_dao.h"
#include "database/user/chat_message_status_log_dao.h"
#include "database/user/conversation_dao.h"
#include "domain/chat/chat_message_priority.h"
#include "domain/chat/chat_message_status.h"
#include "domain/chat/conversation_statuses_update.h"
#include "domain/chat/message_status.h"
#include "domain/contacts/orvo_contact_type.h"
#include "foundation/async/task.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace orvo {

// A message's place in a conversation's order: newest server time first (rows without
// one first), then highest id first.
struct ChatMessageKey {
    std::optional<std::int64_t> serverReceivedAtMs;
    std::int64_t id = 0;
    bool operator==(const ChatMessageKey&) const = default;

    static ChatMessageKey of(const ChatMessageEntity& message);
};

// The filters of `ChatRepository::streamChatMessages`.
struct ChatMessagesQuery {
    std::optional<QString> byConversationUuid;
    bool descending = true;
    std::optional<std::int64_t> excludeOrvoId;
    std::optional<std::int64_t> limit;
    // Only rows after this key in the conversation's order (older ones).
    std::optional<ChatMessageKey> olderThan;
    // Only rows up to and including this key in the conversation's order (it and newer ones).
    std::optional<ChatMessageKey> atOrNewerThan;
    bool notAcked = false;
    bool onlyStarred = false;
    QList<ChatMessagePriority> prioritiesList = {
        ChatMessagePriority::unknown, ChatMessagePriority::normal, ChatMessagePriority::forYouInformation,
        ChatMessagePriority::asSoonAsPossible, ChatMessagePriority::urgent};
};

// The chat stores over one transaction of `ChatRepository::runInTransaction`: what
// they write commits or rolls back together, and the tables they wrote are announced
// once, at the commit, so every live query runs once for the whole unit.
class ChatTransaction {
public:
    ChatTransaction(std::shared_ptr<DatabaseExecutor> transaction, std::shared_ptr<ChangeListener> changes)
        : m_messages(transaction, changes)
        , m_statusLog(transaction, changes)
        , m_conversations(transaction, changes) {}

    const ChatMessageDao& messages() const { return m_messages; }
    const ChatMessageStatusLogDao& statusLog() const { return m_statusLog; }
    const ConversationDao& conversations() const { return m_conversations; }

private:
    ChatMessageDao m_messages;
    ChatMessageStatusLogDao m_statusLog;
    ConversationDao m_conversations;
};

// The persistence operations of chat over the signed-in user's database. Each takes
// the open database from DatabaseService and throws UserDatabaseClosedException while
// none is open; raw live queries (and raw joins) throw QueryAdapterUnavailableError
// instead. Live counters deliver a missing count as 0.
class ChatRepository {
public:
    // Runs `body` in one transaction of the user database (a received catch-up batch:
    // its messages, their status-log rows and the conversations' new last messages).
    // A failure rolls all of it back and announces nothing.
    static Task<> runInTransaction(std::function<Task<>(const ChatTransaction&)> body);
    // Runs `job` as one job on the user database's worker thread: what it reads, decides
    // and writes through the stores it is given, with no round trip to the interface
    // thread, in a transaction shared with the jobs queued meanwhile (one commit for the
    // group; a failing job rolls back only itself). The job may await only those stores
    // and must touch nothing of the interface thread: it gets its inputs by value.
    // Completes after the commit, with the job's failure if it failed.
    static Task<> runOnDatabaseWorker(std::function<Task<>(const ChatTransaction&)> job);

    // --- message reads
    static Task<std::optional<ChatMessageEntity>> getMessage(std::int64_t id);
    static Task<std::optional<ChatMessageEntity>> getMessageByUuid(QString uuid);
    static Task<std::vector<ChatMessageEntity>> getAllWithIds(std::vector<std::int64_t> ids);
    static Task<std::vector<ChatMessageEntity>> getAllMessagesByUuids(QStringList uuids);
    static Task<std::vector<ChatMessageEntity>> getAllMessagesByStatuses(QList<ChatMessageStatus> statuses);
    // Newest server time first (rows without one first), then highest id first.
    static Task<std::vector<ChatMessageEntity>>
    getAllMessagesByConversationUuid(QString conversationUuid,
                                     QList<ChatMessageStatus> statuses = chatMessageStatusWithoutDeleted());
    static Task<std::vector<ChatMessageEntity>>
    getAllMessagesByConversationIncludedBefore(QString conversationUuid, QDateTime time);
    static Task<std::optional<ChatMessageEntity>>
    getLastConversationMessage(QString conversationUuid, QList<ChatMessageStatus> statuses);
    static Task<std::vector<ChatMessageEntity>> getAllMessagesWithFile(std::int64_t mediaFileId);
    // Messages whose payload quotes the message `uuid` (matched literally).
    static Task<std::vector<ChatMessageEntity>> getAllWithQuotedUuid(QString uuid);
    static Task<std::vector<ChatMessageEntity>> getChatMessagesCreatedBefore(QDateTime time);
    static Task<std::vector<ChatMessageEntity>> findUnreadMessagesByConversation(QString conversationUuid,
                                                                                 std::int64_t userId);
    static Task<std::optional<ChatMessageEntity>> findFirstUnreadMessage(QString conversationUuid,
                                                                         std::int64_t userId);
    static Task<std::vector<ChatMessageEntity>> findAllUnreadMessages(std::int64_t userId);
    // Marks read at `readTime` every unread message of the rows above received at or
    // before it, with a "read" status-log entry each, in one job that loads no message.
    // The number marked.
    static Task<std::int64_t> markAllUnreadMessagesRead(std::int64_t userId, QDateTime readTime);
    static Task<std::optional<ChatMessageItem>> getMessageWithAttachment(QString uuid);

    // --- message writes
    // Fails on a stored uuid or a conversation uuid without its row; the message with its id.
    static Task<ChatMessageEntity> insertChatMessage(ChatMessageEntity message);
    // Replaces a stored row of the same uuid in place; the message with its row id.
    static Task<ChatMessageEntity> upsertChatMessage(ChatMessageEntity message);
    static Task<> upsertChatMessagesList(std::vector<ChatMessageEntity> messages);
    static Task<> updateListOfMessages(std::vector<ChatMessageEntity> messages);
    // Moves every message of status `from` to `to` with `statusText` as its server
    // status text, in one statement.
    static Task<> changeStatusOfAllMessages(ChatMessageStatus from, ChatMessageStatus to, QString statusText);
    static Task<> deleteChatMessages(std::vector<ChatMessageEntity> messages);
    // Read, change the given fields, write, as one job on the database worker (see
    // runOnDatabaseWorker); the updated message.
    static Task<ChatMessageEntity> updateChatMessageWith(QString uuid, SafeMessageChanges changes);
    // Rewrites the media file column of the messages that carry the file (only that
    // column, in one statement), so the message lists re-run.
    static Task<> updateChatMessagesWithMediaFile(std::int64_t mediaFileId);

    // --- message live queries (watch "chat_messages" only)
    // Pages grow by asking again with a larger limit.
    static LiveQuery<std::vector<ChatMessageItem>> streamChatMessages(ChatMessagesQuery query = {});
    // The same rows read once (a page of older messages).
    static Task<std::vector<ChatMessageItem>> chatMessages(ChatMessagesQuery query);
    // The conversation's newest messages reaching back to `time`, at least 50 rows.
    static Task<LiveQuery<std::vector<ChatMessageItem>>>
    streamByConversationAndMessageServerReceivedAt(QString conversationUuid, QDateTime time);

    // --- counters
    static Task<std::int64_t> countAllMessagesByUserInConversation(std::int64_t senderOrvoId,
                                                                   QString conversationUuid);
    // Not deleted messages with a server time at or after `time`.
    static Task<std::int64_t> countConversationMessagesSince(QString conversationUuid, QDateTime time);
    static LiveQuery<std::int64_t> streamCountUnreadMessagesByConversationUuid(QString conversationUuid,
                                                                               std::int64_t userId);
    // Over every conversation of `conversation_view`.
    static LiveQuery<std::int64_t> streamAllUnreadMessagesCount(std::int64_t userId);
    // All conversations when the uuid is absent or empty.
    static LiveQuery<std::int64_t>
    streamUnprocessedMessagesCount(std::optional<QString> conversationUuid = {});
    static LiveQuery<std::int64_t> streamStarredMessagesCount();
    static LiveQuery<std::int64_t> streamAllSentMessagesCount(std::int64_t userId);
    static LiveQuery<std::int64_t> streamAllReceivedMessagesCount(std::int64_t userId);
    static LiveQuery<std::int64_t> streamAllMessagesCount();

    // --- conversation reads and writes
    static Task<std::optional<ConversationEntity>> getConversationByUuid(QString uuid);
    // Uuids without a row are skipped.
    static Task<std::vector<ConversationEntity>> getConversationsByUuids(QStringList uuids);
    static Task<std::vector<ConversationView>> getConversationsByOrvoId(std::int64_t contactOrvoId);
    static Task<std::optional<ConversationView>> getConversationViewByUuid(QString uuid);
    // The active or archived group conversations whose messaging group (an active one)
    // has exactly these members, order and repetitions ignored; in the view's order.
    static Task<std::vector<ConversationView>> findAllWithMPCMembers(QList<std::int64_t> userIds);
    // Active, not hidden by retention, muted.
    static Task<QStringList> getAllMutedConversationUuids();
    // Fails on a stored uuid; the conversation with its id.
    static Task<ConversationEntity> insertConversation(ConversationEntity conversation);
    static Task<ConversationEntity> upsertConversation(ConversationEntity conversation);
    static Task<> upsertConversationsList(std::vector<ConversationEntity> conversations);
    // One transaction; ConversationNotFoundError when no row has the uuid.
    static Task<ConversationEntity> updateConversation(QString uuid, ConversationDao::Transform transform);
    // The server first (MessagesAPI::updateConversationStatuses), then the row: mute and
    // star when set, archived or active when the archived flag is set. A server or
    // network failure reaches the caller and the row stays as it was.
    static Task<ConversationEntity> changeConversationStatuses(ConversationStatusesUpdate update);
    // With `deleteOnServer`, MessagesAPI::deleteConversation first (its failure leaves the
    // row as it was); then the row is marked deleted at `time` (now when none), unmuted
    // and unstarred. The caller removes the messages.
    static Task<ConversationEntity> deleteConversation(QString uuid, bool deleteOnServer,
                                                       std::optional<QDateTime> time = {});
    // Applies the server's flags to the stored conversations (others are ignored) with
    // one batch of column updates (mute, star, status only) in one transaction; the
    // first update of a uuid counts. A deleted
    // conversation stays deleted; its mute and star flags still follow the server.
    // With `askedAt` (what `statusChangeMark` said before the server was asked), a
    // conversation whose flags the user changed since then keeps them: the answer may
    // predate the change.
    static Task<> updateConversationsStatuses(QList<ConversationStatusesUpdate> updates,
                                              std::optional<quint64> askedAt = std::nullopt);
    // Counts the user's status changes the server accepted (changeConversationStatuses), for a reader of the
    // server's flags to tell which answers are older than a change. Interface thread.
    static quint64 statusChangeMark();
    static LiveQuery<std::vector<ConversationView>> streamConversationViews(QStringList uuids);
    static LiveQuery<std::vector<ConversationView>> streamAllArchivedConversationViews();
    static LiveQuery<std::optional<ConversationEntity>> streamConversationByUuid(QString uuid);

    // --- conversation live queries and counters
    // Active conversations of `conversation_view`, latest first, at most `limit` (the
    // chat list pages by 30); also re-run when a counterpart's contact row changes.
    static LiveQuery<std::vector<ConversationView>> streamActiveConversationViews(std::int64_t limit);
    // Active conversations not hidden by retention.
    static LiveQuery<std::int64_t> streamConversationsCount();
    static LiveQuery<std::int64_t> streamStarredConversationsCount();
    // Whatever their status or hiding.
    static LiveQuery<std::int64_t> streamConversationsCountByContactType(QList<OrvoContactType> types);

    // --- searches (the text matches literally; "%", "_" and "\\" are escaped)
    // With `orvoId`: active conversations with that counterpart, `findArchived` ignored.
    static Task<std::vector<ConversationEntity>>
    searchConversationsBySubject(QString text, std::optional<std::int64_t> orvoId = {},
                                 bool findArchived = false);
    // Runs of white space match any text between the words.
    static Task<std::vector<ConversationView>> searchConversationsByContact(QString text, bool findArchived,
                                                                            bool includeMembers);
    static Task<std::vector<ChatMessageEntity>>
    searchChatMessagesByMessage(QString text, std::optional<std::int64_t> contactOrvoId = {},
                                bool findArchived = false);
    static Task<std::vector<ChatMessageEntity>> searchChatMessagesByConversation(QString text,
                                                                                 QString conversationUuid);

    // --- quick messages
    // Those containing `search` literally, highest id first.
    static Task<std::vector<QuickMessageEntity>> getAllQuickMessages(QString search = {});
    static Task<> upsertQuickMessages(std::vector<QuickMessageEntity> messages);
    static Task<QuickMessageEntity> upsertQuickMessage(QuickMessageEntity message);
    static Task<> deleteQuickMessage(QuickMessageEntity message);
    static Task<> deleteAllQuickMessages();
    // The stored quick messages become `messages`, in one transaction.
    static Task<> replaceAllQuickMessages(std::vector<QuickMessageEntity> messages);

    // --- status log
    static Task<std::int64_t> insertChatMessageStatusLog(std::int64_t messageId, MessageStatus status,
                                                         std::optional<std::int64_t> userId, QDateTime time,
                                                         std::optional<QString> text = {});
    static Task<> upsertChatMessageStatusLogList(std::vector<ChatMessageStatusLogEntity> entries);
    static Task<std::vector<ChatMessageStatusLogEntity>> getNotSentStatuses();
    static Task<std::vector<ChatMessageStatusLogEntity>>
    getStatusLogForMessage(std::int64_t messageId,
                           QList<MessageStatus> exceptStatuses = {MessageStatus::deletedByRetention});
    // `withStatuses`: none given means every status.
    static Task<std::vector<ChatMessageStatusLogEntity>>
    getAllStatusesForMessagesList(std::vector<std::int64_t> messageIds,
                                  std::optional<QList<MessageStatus>> withStatuses = {});
    // True when no row of one of the statuses is newer than `time`.
    static Task<bool> isNewUpdate(std::int64_t messageId, QList<MessageStatus> statuses, QDateTime time);

    // Escapes LIKE's "%", "_" and "\" so the text matches literally under ESCAPE '\'.
    static QString escapeLike(const QString& text);
};

} // namespace orvo
