#pragma once

#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/chat_message_entity.h"
#include "domain/chat/chat_message_status.h"
#include "domain/chat/chat_message_type.h"
#include "domain/chat/conversation_status.h"
#include "foundation/async/task.h"
#include "foundation/errors/exception.h"

#include <QList>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The changes `safeMessageUpdate` can make. An absent change keeps the stored value;
// a given one sets it, an empty Optional clearing an optional field (and keeping a
// required one).
struct SafeMessageChanges {
    std::optional<Optional<QDateTime>> serverReceivedAt;
    std::optional<Optional<QDateTime>> readAt;
    std::optional<Optional<ChatMessageAckStatus>> ackStatus;
    std::optional<Optional<bool>> isAckRequired;
    std::optional<Optional<ChatMessagePriority>> priority;
    std::optional<Optional<QString>> payload;
    std::optional<Optional<bool>> isStarred;
    std::optional<Optional<ChatMessageStatus>> status;
    std::optional<Optional<QString>> statusTextFromServer;
    std::optional<Optional<std::int64_t>> totalRecipientCount;
    std::optional<Optional<std::int64_t>> deliveredRecipientCount;
    std::optional<Optional<std::int64_t>> ackedRecipientCount;
    std::optional<Optional<std::int64_t>> readRecipientCount;
};

// The data-access object of `chat_messages`: fixed statements with bound values
// (lists expand into one numbered placeholder per element); writes announce
// "chat_messages".
class ChatMessageDao {
public:
    ChatMessageDao(std::shared_ptr<DatabaseExecutor> executor,
                   std::shared_ptr<ChangeListener> changeListener);

    Task<std::optional<ChatMessageEntity>> findById(std::int64_t id) const;
    Task<std::optional<ChatMessageEntity>> findByUuid(QString uuid) const;
    Task<std::optional<ChatMessageEntity>>
    getLastMessageByConversationUuidWithStatuses(QString conversationUuid,
                                                 QList<ChatMessageStatus> statuses) const;
    Task<std::optional<ChatMessageEntity>>
    findFirstUnreadByConversationWithStatuses(QString conversationUuid, QList<ChatMessageStatus> statuses,
                                              std::int64_t orvoId) const;

    Task<std::vector<ChatMessageEntity>> findAllByIdList(std::vector<std::int64_t> ids) const;
    Task<std::vector<ChatMessageEntity>> findAllByUuids(QStringList uuids) const;
    Task<std::vector<ChatMessageEntity>> findAllByStatuses(QList<ChatMessageStatus> statuses) const;
    Task<std::vector<ChatMessageEntity>> findAllByMediaFileId(std::int64_t mediaFileId) const;
    Task<std::vector<ChatMessageEntity>> findAllByConversationWithIncTimeBefore(QString conversationUuid,
                                                                                QDateTime time) const;
    Task<std::vector<ChatMessageEntity>>
    findAllOlderThanRetentionWithStatuses(QDateTime time, QList<ChatMessageStatus> statuses) const;
    // One chunk of a retention pass: of the messages with one of `statuses` received
    // before `time` and with an id above `afterId`, the first `limit` by id each get a
    // status-log row (`deletedByRetention`, the former status's name as text, at
    // `logTime`) and are marked deleted; two statements whatever the chunk's size.
    // Absent when no such message is left.
    struct RetentionChunk {
        std::int64_t lastId = 0;
        std::int64_t count = 0;
        // Distinct, in the order found.
        QStringList conversationUuids;
        // The marked messages in id order: their conversation's uuid and their own.
        std::vector<std::pair<QString, QString>> messages;
    };
    Task<std::optional<RetentionChunk>> markChunkDeletedByRetention(QDateTime time,
                                                                    QList<ChatMessageStatus> statuses,
                                                                    std::int64_t afterId, int limit,
                                                                    QDateTime logTime) const;
    Task<std::vector<ChatMessageEntity>> findAllByConversationUuid(QString conversationUuid,
                                                                   QList<ChatMessageStatus> statuses) const;
    Task<std::vector<ChatMessageEntity>>
    findAllUnreadByConversationWithStatuses(QString conversationUuid, QList<ChatMessageStatus> statuses,
                                            std::int64_t orvoId) const;
    Task<std::vector<ChatMessageEntity>> findAllUnreadWithStatuses(ConversationStatus conversationStatus,
                                                                   QList<ChatMessageStatus> statuses,
                                                                   std::int64_t orvoId) const;
    // The rows of findAllUnreadWithStatuses received (server time, else device time) at
    // or before `readTime` marked read at `readTime`, each with a "read" status-log entry
    // of `orvoId`, in two statements that load no row; for a caller's transaction. The
    // number of messages marked.
    Task<std::int64_t> markAllUnreadRead(ConversationStatus conversationStatus,
                                         QList<ChatMessageStatus> statuses, std::int64_t orvoId,
                                         QDateTime readTime) const;
    // `uuid` goes into LIKE as given (the repository escapes it).
    Task<std::vector<ChatMessageEntity>> findByQuotedMessageUuid(QString uuid) const;
    // `text` is the LIKE pattern as given (the repository escapes and wraps it).
    Task<std::vector<ChatMessageEntity>> searchAllByMessage(QString text, QList<ChatMessageStatus> statuses,
                                                            ChatMessageType type,
                                                            ConversationStatus conversationStatus) const;
    Task<std::vector<ChatMessageEntity>>
    searchAllByMessageByContactId(QString text, std::int64_t contactOrvoId, QList<ChatMessageStatus> statuses,
                                  ChatMessageType type, ConversationStatus conversationStatus) const;
    Task<std::vector<ChatMessageEntity>> searchAllByConversationUuid(QString text, QString conversationUuid,
                                                                     QList<ChatMessageStatus> statuses,
                                                                     QList<ChatMessageType> types) const;

    // Fails on a second row with the same uuid; the new row id.
    Task<std::int64_t> insert(ChatMessageEntity message) const;
    // Inserts, or replaces the row with the same uuid (or id) in place: a record
    // without an id takes the stored row's id, so references to it stay valid.
    Task<std::int64_t> upsert(ChatMessageEntity message) const;
    Task<> update(ChatMessageEntity message) const;
    Task<> updateList(std::vector<ChatMessageEntity> messages) const;
    Task<> upsertList(std::vector<ChatMessageEntity> messages) const;
    // As upsertList; each row's stored id, in the list's order.
    Task<std::vector<std::int64_t>> upsertListReturningIds(std::vector<ChatMessageEntity> messages) const;
    Task<> deleteList(std::vector<ChatMessageEntity> messages) const;
    // Writes the media file column of the messages that carry the file back as it is,
    // in one statement, so the message lists re-run with the file's new columns; no
    // other column is written. Announces when a message carries it.
    Task<> rewriteMediaFileColumn(std::int64_t mediaFileId) const;
    // Every message with status `from` gets status `to` and the server status text
    // `statusText`, in one statement that loads no row, so a change made to one of them
    // meanwhile is kept or overtaken whole; the number of messages changed. Announces
    // when any changed.
    Task<std::int64_t> changeStatusOfAll(ChatMessageStatus from, ChatMessageStatus to,
                                         QString statusText) const;

    // The sent mark of an accepted message, in one statement that loads no row: its
    // status becomes sent while it is not sent yet (a receipt that came first keeps
    // its own), its server time is `serverReceivedAt` and its server status text is
    // cleared. False when there is no such message. Announces when there is.
    Task<bool> markSent(QString uuid, QDateTime serverReceivedAt) const;

    // Writes, by id, only the columns a receipt changes: the status and its server text,
    // the server and read times, the acknowledgement status and the recipient counters.
    // The rest of each row stays as stored. Announces when a row changed.
    Task<> updateReceiptColumns(std::vector<ChatMessageEntity> messages) const;

    // Changes one message: the given columns are written and the row read back in one
    // statement, inside a transaction (a caller's, when there is one); the updated record.
    // Throws "Cannot find message <uuid> in the database" when there is none.
    Task<ChatMessageEntity> safeMessageUpdate(QString uuid, SafeMessageChanges changes) const;

    static ChatMessageEntity fromRow(const SqlRow& row) { return ChatMessageEntity::fromDbMap(row); }
    static ColumnValues toRow(const ChatMessageEntity& message) { return message.toDbMap(); }

private:
    Task<std::vector<ChatMessageEntity>> list(QString sql, SqlArgs args) const;
    Task<std::optional<ChatMessageEntity>> one(QString sql, SqlArgs args) const;
    Task<ChatMessageEntity> applyChanges(QString uuid, SafeMessageChanges changes) const;
    static Statement upsertStatement(const ChatMessageEntity& message);

    std::shared_ptr<DatabaseExecutor> m_executor;
    std::shared_ptr<ChangeListener> m_changeListener;
    QueryAdapter m_queryAdapter;
    InsertionAdapter<ChatMessageEntity> m_insertion;
    UpdateAdapter<ChatMessageEntity> m_update;
    DeletionAdapter<ChatMessageEntity> m_deletion;
};

// A plain failure of `safeMessageUpdate`.
class MessageNotFoundError : public Exception {
public:
    explicit MessageNotFoundError(QString uuid)
        : m_uuid(std::move(uuid)) {}
    QString toString() const override {
        return QStringLiteral("Cannot find message ") + m_uuid + QStringLiteral(" in the database");
    }

private:
    QString m_uuid;
};

} // namespace orvo
