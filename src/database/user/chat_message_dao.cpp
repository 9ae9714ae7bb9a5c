/*
 * Builds the SQL for `chat_messages` and runs it. Plain reads go through list() and one() to the
 * query adapter, simple writes go through the insertion, update and deletion adapters, and
 * statements built by hand go straight to the executor. Those direct writes announce the changed
 * table themselves once they have run, most of them only if a row was changed. Where a query takes
 * a status list, the scalar arguments are bound first and the list after them, so the count given
 * to statusList() must equal the number of scalars.
 */
#include "database/user/chat_message_dao.h"

#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"
#include "database/dao/id_chunks.h"
#include "domain/chat/message_status.h"

#include <QSet>

namespace orvo {
namespace {

const QString kChatMessageTable = QStringLiteral("chat_messages");

// Appends the numeric value of each entry in list order. These numbers are compared with the ones
// stored in the table, so renumbering an enum would make stored rows match other entries.
template <typename E> void bindIndices(SqlArgs& args, const QList<E>& values) {
    for (E value : values) {
        args.emplace_back(static_cast<long long>(value));
    }
}

// The scalar count is the offset of the list: after 2 scalars, 3 statuses are arguments 3 to 5,
// and the placeholders have to be ?3, ?4 and ?5. A wrong count would compare the status with some
// other argument.
QString statusList(int scalarCount, const QList<ChatMessageStatus>& statuses) {
    return listPlaceholders(scalarCount, static_cast<int>(statuses.size()));
}

// A required field given as an empty Optional keeps its stored value.
template <typename T> std::optional<T> required(const std::optional<Optional<T>>& change) {
    // A change that was not given and one given without a value both come back as nullopt, so
    // callers need only one test.
    return change ? change->value() : std::optional<T>();
}

// Time bounds are bound as milliseconds since the epoch, the unit the time columns are compared
// in.
long long millis(const QDateTime& time) {
    return static_cast<long long>(time.toMSecsSinceEpoch());
}

} // namespace

// The executor and listener are kept beside the adapters for the statements run by hand. Since all
// of them share one executor, a DAO built on a transaction's executor, as in safeMessageUpdate(),
// does all its work inside that transaction.
ChatMessageDao::ChatMessageDao(std::shared_ptr<DatabaseExecutor> executor,
                               std::shared_ptr<ChangeListener> changeListener)
    : m_executor(executor)
    , m_changeListener(changeListener)
    , m_queryAdapter(executor, changeListener)
    , m_insertion(executor, kChatMessageTable, &ChatMessageDao::toRow, changeListener)
    , m_update(executor, kChatMessageTable, {QStringLiteral("id")}, &ChatMessageDao::toRow, changeListener)
    , m_deletion(executor, kChatMessageTable, {QStringLiteral("id")}, &ChatMessageDao::toRow,
                 changeListener) {}

// The SQL and arguments are taken by value so that they live in the coroutine's frame until the
// query is done; callers can pass temporaries.
Task<std::vector<ChatMessageEntity>> ChatMessageDao::list(QString sql, SqlArgs args) const {
    co_return co_await m_queryAdapter.queryList<ChatMessageEntity>(std::move(sql), &ChatMessageDao::fromRow,
                                                                   std::move(args));
}

// Adds no LIMIT of its own: a caller whose condition can match several rows has to order and limit
// them in its SQL.
Task<std::optional<ChatMessageEntity>> ChatMessageDao::one(QString sql, SqlArgs args) const {
    co_return co_await m_queryAdapter.query<ChatMessageEntity>(std::move(sql), &ChatMessageDao::fromRow,
                                                               std::move(args));
}

Task<std::optional<ChatMessageEntity>> ChatMessageDao::findById(std::int64_t id) const {
    co_return co_await one(QStringLiteral("SELECT * FROM chat_messages   WHERE id = ?1"),
                           {static_cast<long long>(id)});
}

Task<std::optional<ChatMessageEntity>> ChatMessageDao::findByUuid(QString uuid) const {
    co_return co_await one(QStringLiteral("SELECT * FROM chat_messages   WHERE uuid = ?1"), {uuid});
}

Task<std::optional<ChatMessageEntity>>
ChatMessageDao::getLastMessageByConversationUuidWithStatuses(QString conversationUuid,
                                                             QList<ChatMessageStatus> statuses) const {
    // NULLS LAST puts messages without a server time behind all others, so one of them is returned
    // only if no match has a time. With times 10, 20 and NULL the row at 20 wins; between equal
    // times the higher id does.
    const QString sql =
        QStringLiteral("SELECT * FROM chat_messages   WHERE conversation_uuid = ?1   AND status IN (") +
        statusList(1, statuses) +
        QStringLiteral(")    ORDER BY server_received_at DESC NULLS LAST, id DESC   LIMIT 1");
    SqlArgs args{conversationUuid};
    bindIndices(args, statuses);
    co_return co_await one(sql, std::move(args));
}

Task<std::optional<ChatMessageEntity>> ChatMessageDao::findFirstUnreadByConversationWithStatuses(
    QString conversationUuid, QList<ChatMessageStatus> statuses, std::int64_t orvoId) const {
    // The unary + keeps SQLite off the conversation's time-ordered index, which would read
    // (and decrypt) the conversation's messages oldest first until an unread one; the unread
    // index holds only the unread ones, sorted afterwards.
    const QString sql =
        QStringLiteral("SELECT * FROM chat_messages   WHERE conversation_uuid = ?1    AND status IN (") +
        statusList(2, statuses) +
        QStringLiteral(
            ")   AND sender_orvo_id != ?2   AND read_at IS NULL   ORDER BY +server_received_at ASC NULLS "
            "LAST, id ASC   LIMIT 1");
    // ?2 is the user whose unread messages are wanted: messages sent by that id are left out. With
    // two scalars the statuses start at ?3.
    SqlArgs args{conversationUuid, static_cast<long long>(orvoId)};
    bindIndices(args, statuses);
    co_return co_await one(sql, std::move(args));
}

Task<std::vector<ChatMessageEntity>> ChatMessageDao::findAllByIdList(std::vector<std::int64_t> ids) const {
    // Each chunk is a query of its own, which keeps the number of bound values per statement
    // bounded. There is no ORDER BY, and an id without a row has no entry, so match the result by
    // id and not by position. The lambda uses `this`, so the DAO has to live until the call is
    // done.
    co_return co_await queryInChunks<ChatMessageEntity>(
        m_executor, std::move(ids), [this](std::vector<std::int64_t> chunk) {
            // Arguments are built anew for each chunk because its placeholders start again at ?1.
            SqlArgs args;
            for (std::int64_t id : chunk) {
                args.emplace_back(static_cast<long long>(id));
            }
            return list(QStringLiteral("SELECT * FROM chat_messages   WHERE id IN (") +
                            listPlaceholders(0, static_cast<int>(chunk.size())) + QLatin1Char(')'),
                        std::move(args));
        });
}

Task<std::vector<ChatMessageEntity>> ChatMessageDao::findAllByUuids(QStringList uuids) const {
    // Works as findAllByIdList() does, with text keys: a uuid that is not stored is simply absent
    // from the result.
    co_return co_await queryInChunks<ChatMessageEntity>(
        m_executor, std::move(uuids), [this](QStringList chunk) {
            SqlArgs args;
            for (const QString& uuid : chunk) {
                args.emplace_back(uuid);
            }
            return list(QStringLiteral("SELECT * FROM chat_messages   WHERE uuid IN (") +
                            listPlaceholders(0, static_cast<int>(chunk.size())) + QLatin1Char(')'),
                        std::move(args));
        });
}

Task<std::vector<ChatMessageEntity>>
ChatMessageDao::findAllByStatuses(QList<ChatMessageStatus> statuses) const {
    // There are no scalars here, so the statuses start at ?1. The search covers all conversations
    // and promises no order.
    SqlArgs args;
    bindIndices(args, statuses);
    co_return co_await list(QStringLiteral("SELECT * FROM chat_messages   WHERE status IN (") +
                                statusList(0, statuses) + QLatin1Char(')'),
                            std::move(args));
}

Task<std::vector<ChatMessageEntity>> ChatMessageDao::findAllByMediaFileId(std::int64_t mediaFileId) const {
    co_return co_await list(QStringLiteral("SELECT * FROM chat_messages   WHERE media_file_id = ?1"),
                            {static_cast<long long>(mediaFileId)});
}

Task<std::vector<ChatMessageEntity>>
ChatMessageDao::findAllByConversationWithIncTimeBefore(QString conversationUuid, QDateTime time) const {
    // The bound is inclusive. A row whose server_received_at is NULL fails the comparison, so
    // messages without a server time are not returned.
    co_return co_await list(
        QStringLiteral(
            "SELECT * FROM chat_messages   WHERE conversation_uuid = ?1    AND server_received_at <= ?2"),
        {conversationUuid, millis(time)});
}

Task<std::vector<ChatMessageEntity>>
ChatMessageDao::findAllOlderThanRetentionWithStatuses(QDateTime time,
                                                      QList<ChatMessageStatus> statuses) const {
    // The cut-off is ?1 although it stands after the status list in the text: numbered
    // placeholders bind by number, not by place. A row exactly at the cut-off is not returned, nor
    // is one without a server time.
    SqlArgs args{millis(time)};
    bindIndices(args, statuses);
    co_return co_await list(QStringLiteral("SELECT * FROM chat_messages   WHERE status IN (") +
                                statusList(1, statuses) + QStringLiteral(")   AND server_received_at < ?1"),
                            std::move(args));
}

// Handles one chunk in three steps: find the expired rows, log them, then set their status to
// deleted. The caller passes the returned lastId as the next afterId until it gets nullopt. With
// expired ids 3, 5, 9 and 12 and a limit of 2, afterId 0 takes 3 and 5, afterId 5 takes 9 and 12,
// and afterId 12 ends the run.
Task<std::optional<ChatMessageDao::RetentionChunk>>
ChatMessageDao::markChunkDeletedByRetention(QDateTime time, QList<ChatMessageStatus> statuses,
                                            std::int64_t afterId, int limit, QDateTime logTime) const {
    // ?1 cut-off, ?2 first id excluded, then the statuses.
    SqlArgs args{millis(time), static_cast<long long>(afterId)};
    bindIndices(args, statuses);
    // The limit belongs to the first statement only, so it goes into a copy. With 2 statuses
    // `args` holds ?1 to ?4 and the limit is ?5; in the later statements ?5 is the chunk's last id
    // instead.
    SqlArgs boundsArgs = args;
    // A limit below 1 becomes 1: SQLite takes a negative LIMIT as no limit at all, and 0 would
    // find nothing, which the caller would read as the end of the run.
    boundsArgs.emplace_back(static_cast<long long>(std::max(limit, 1)));
    const QString limitParam = QStringLiteral("?") + QString::number(boundsArgs.size());
    // The unary + walks the rows in id order from the last chunk's end and stops at the
    // limit; on the status index SQLite would read every expired row still ahead, at each
    // chunk, to sort them by id.
    const QString expiredInIdOrder = QStringLiteral("+status IN (") + statusList(2, statuses) +
                                     QStringLiteral(") AND +server_received_at < ?1 AND id > ?2");
    const SqlRows found = co_await m_executor->rawQuery(
        QStringLiteral("SELECT id, conversation_uuid, uuid FROM chat_messages WHERE ") + expiredInIdOrder +
            QStringLiteral(" ORDER BY id LIMIT ") + limitParam,
        std::move(boundsArgs));
    // No expired row lies beyond afterId: nothing is written or announced.
    if (found.empty()) {
        co_return std::nullopt;
    }
    RetentionChunk chunk;
    // The rows are sorted by id, so the last one holds the highest id of the chunk.
    chunk.lastId = found.back().integer(QStringLiteral("id"));
    chunk.count = static_cast<std::int64_t>(found.size());
    chunk.messages.reserve(found.size());
    QSet<QString> seen;
    // Each conversation is listed once, in the order first met, while every message is listed. A
    // row without a conversation uuid adds nothing to conversationUuids but still appears in
    // messages, with an empty conversation.
    for (const SqlRow& row : found) {
        const QString conversation =
            row.optionalText(QStringLiteral("conversation_uuid")).value_or(QString());
        if (!conversation.isEmpty() && !seen.contains(conversation)) {
            seen.insert(conversation);
            chunk.conversationUuids.push_back(conversation);
        }
        chunk.messages.emplace_back(conversation, row.text(QStringLiteral("uuid")));
    }

    // The chunk is the expired rows up to its last id: both statements see the same
    // rows inside the caller's transaction.
    SqlArgs chunkArgs = args;
    chunkArgs.emplace_back(static_cast<long long>(chunk.lastId));
    // Read as a range of ids, as the bounds were: the chunk's rows lie together in the
    // table, where the status index would look each of them up apart.
    const QString inChunk =
        expiredInIdOrder + QStringLiteral(" AND id <= ?") + QString::number(chunkArgs.size());
    // The log statement needs more arguments than the update, so it extends a copy. With 2
    // statuses the last id is ?5, the log time ?6 and the status names start at ?7.
    SqlArgs logArgs = chunkArgs;
    logArgs.emplace_back(millis(logTime));
    const QString logTimeParam = QStringLiteral("?") + QString::number(logArgs.size());
    QString formerName = QStringLiteral("CASE status");
    // Builds one arm per status number, such as `WHEN 0 THEN ?7`, to turn the stored number into
    // its name for the log's text column. The loop ends at notAContact; a number above it would
    // match no arm, and a CASE without ELSE gives NULL.
    for (int index = 0; index <= static_cast<int>(ChatMessageStatus::notAContact); ++index) {
        logArgs.emplace_back(toName(static_cast<ChatMessageStatus>(index)));
        formerName += QStringLiteral(" WHEN %1 THEN ?%2").arg(index).arg(logArgs.size());
    }
    formerName += QStringLiteral(" END");
    // The log has to be written before the update: `CASE status` reads the status the row had
    // until now, and the chunk's condition filters on that old status too. After the update the
    // former name would be lost.
    co_await m_executor->execute(
        QStringLiteral("INSERT INTO chat_message_log (message_id, timestamp, message_status, orvo_id, text, "
                       "is_sending) SELECT id, ") +
            logTimeParam +
            QStringLiteral(", %1, NULL, ").arg(static_cast<int>(MessageStatus::deletedByRetention)) +
            formerName + QStringLiteral(", 0 FROM chat_messages WHERE ") + inChunk,
        std::move(logArgs));
    // Takes chunkArgs and not logArgs, since this text has no placeholder beyond the last id, and
    // SQLite refuses a value bound past a statement's last parameter.
    co_await m_executor->execute(QStringLiteral("UPDATE chat_messages SET status = %1 WHERE ")
                                         .arg(static_cast<int>(ChatMessageStatus::deleted)) +
                                     inChunk,
                                 std::move(chunkArgs));
    // No row count is checked here because an empty chunk has already returned above. Both tables
    // were written, so both are announced.
    m_executor->announce(m_changeListener, kChatMessageTable);
    m_executor->announce(m_changeListener, QStringLiteral("chat_message_log"));
    co_return chunk;
}

Task<std::vector<ChatMessageEntity>>
ChatMessageDao::findAllByConversationUuid(QString conversationUuid, QList<ChatMessageStatus> statuses) const {
    // Newest first, with messages that have no server time at the front.
    // getLastMessageByConversationUuidWithStatuses() puts those at the end, so its result can
    // differ from the first row here.
    SqlArgs args{conversationUuid};
    bindIndices(args, statuses);
    co_return co_await list(
        QStringLiteral("SELECT * FROM chat_messages   WHERE conversation_uuid = ?1   AND status IN (") +
            statusList(1, statuses) +
            QStringLiteral(")   ORDER BY server_received_at DESC NULLS FIRST, id DESC"),
        std::move(args));
}

Task<std::vector<ChatMessageEntity>> ChatMessageDao::findAllUnreadByConversationWithStatuses(
    QString conversationUuid, QList<ChatMessageStatus> statuses, std::int64_t orvoId) const {
    // Uses the filter and order of findFirstUnreadByConversationWithStatuses() without its LIMIT,
    // so the first row here is the one that method returns. Keep the two in step.
    SqlArgs args{conversationUuid, static_cast<long long>(orvoId)};
    bindIndices(args, statuses);
    // Off the time-ordered index, as the first unread one above.
    co_return co_await list(
        QStringLiteral("SELECT * FROM chat_messages   WHERE conversation_uuid = ?1    AND status IN (") +
            statusList(2, statuses) +
            QStringLiteral(
                ")   AND sender_orvo_id != ?2   AND read_at IS NULL   ORDER BY +server_received_at ASC "
                "NULLS LAST, id ASC"),
        std::move(args));
}

Task<std::vector<ChatMessageEntity>>
ChatMessageDao::findAllUnreadWithStatuses(ConversationStatus conversationStatus,
                                          QList<ChatMessageStatus> statuses, std::int64_t orvoId) const {
    // The status tested against ?1 is the conversation's, taken from conversation_view; the list
    // applies to the message. The inner join drops messages whose conversation has no row in the
    // view. The order runs across all conversations, oldest first.
    SqlArgs args{static_cast<long long>(conversationStatus), static_cast<long long>(orvoId)};
    bindIndices(args, statuses);
    co_return co_await list(
        QStringLiteral(
            "SELECT m.* FROM chat_messages m   INNER JOIN conversation_view cv on (     cv.status = ?1     "
            "AND cv.uuid = m.conversation_uuid   )    WHERE m.status IN (") +
            statusList(2, statuses) +
            QStringLiteral(
                ")   AND m.sender_orvo_id != ?2   AND m.read_at IS NULL   ORDER BY m.server_received_at "
                "ASC NULLS LAST, m.id ASC"),
        std::move(args));
}

// Sets read_at and the read status on the unread messages of all conversations with the given
// status, adds a log entry for each, and returns how many were marked. Messages later than
// readTime stay unread.
Task<std::int64_t> ChatMessageDao::markAllUnreadRead(ConversationStatus conversationStatus,
                                                     QList<ChatMessageStatus> statuses, std::int64_t orvoId,
                                                     QDateTime readTime) const {
    SqlArgs args{static_cast<long long>(conversationStatus), static_cast<long long>(orvoId)};
    bindIndices(args, statuses);
    args.emplace_back(millis(readTime));
    // The time comes after a list of varying length, so its number is worked out: with 2 statuses
    // it is ?5. The same argument serves as upper bound, log timestamp and read_at.
    const QString time = QStringLiteral("?") + QString::number(args.size());
    // Both statements below share this subquery so that they pick rows by the same rule. COALESCE
    // falls back to the device's time where the server time is NULL; without it such messages
    // would fail the comparison and never be marked.
    const QString unread =
        QStringLiteral(
            "SELECT m.id FROM chat_messages m INNER JOIN conversation_view cv ON (cv.status = ?1 AND "
            "cv.uuid = m.conversation_uuid) WHERE m.status IN (") +
        statusList(2, statuses) +
        QStringLiteral(") AND m.sender_orvo_id != ?2 AND m.read_at IS NULL AND "
                       "COALESCE(m.server_received_at, m.device_received_at) <= ") +
        time;
    // Logged first because the subquery asks for `read_at IS NULL`: once the update has filled
    // read_at, it would find none of these rows. The arguments are copied here, since the update
    // needs them again.
    co_await m_executor->execute(
        QStringLiteral("INSERT INTO chat_message_log (message_id, timestamp, message_status, orvo_id, text, "
                       "is_sending) SELECT id, ") +
            time + QStringLiteral(", %1, ?2, NULL, 0 FROM (").arg(static_cast<int>(MessageStatus::read)) +
            unread + QLatin1Char(')'),
        args);
    const std::int64_t marked = co_await m_executor->rawUpdate(
        QStringLiteral("UPDATE chat_messages SET read_at = ") + time +
            QStringLiteral(", status = %1 WHERE id IN (").arg(static_cast<int>(ChatMessageStatus::read)) +
            unread + QLatin1Char(')'),
        std::move(args));
    // Nothing matched means nothing was logged either, so listeners are not woken.
    if (marked > 0) {
        m_executor->announce(m_changeListener, kChatMessageTable);
        m_executor->announce(m_changeListener, QStringLiteral("chat_message_log"));
    }
    co_return marked;
}

Task<std::vector<ChatMessageEntity>> ChatMessageDao::findByQuotedMessageUuid(QString uuid) const {
    // Searches the stored JSON as text: for the uuid abc the pattern is `%"uuid":"abc"%`. It
    // therefore depends on the payload having no space after the colon, and it matches that key at
    // any depth. The leading wildcard rules out an index, so the payloads have to be scanned.
    co_return co_await list(QStringLiteral("SELECT * FROM chat_messages   WHERE payload LIKE '%' || "
                                           "'\"uuid\":\"' || ?1 || '\"' || '%' ESCAPE '\\'"),
                            {uuid});
}

Task<std::vector<ChatMessageEntity>>
ChatMessageDao::searchAllByMessage(QString text, QList<ChatMessageStatus> statuses, ChatMessageType type,
                                   ConversationStatus conversationStatus) const {
    // `type` is the type to leave out, not the one to find. The text goes into the LIKE pattern as
    // it is, with backslash as escape character, so the caller has to escape %, _ and backslash to
    // have them taken literally: `50\%` finds "50%". An empty text matches every message whose
    // text is not empty.
    SqlArgs args{text, static_cast<long long>(type), static_cast<long long>(conversationStatus)};
    bindIndices(args, statuses);
    co_return co_await list(
        QStringLiteral("SELECT m.* FROM chat_messages m   INNER JOIN conversation_view cv on      (cv.uuid = "
                       "m.conversation_uuid     AND cv.status = ?3)   WHERE m.status IN (") +
            statusList(3, statuses) +
            QStringLiteral(
                ")   AND m.text != ''   AND m.text LIKE '%' || ?1 || '%' ESCAPE '\\'   AND m.type != ?2   "
                "ORDER BY m.server_received_at DESC NULLS FIRST, m.id DESC"),
        std::move(args));
}

Task<std::vector<ChatMessageEntity>>
ChatMessageDao::searchAllByMessageByContactId(QString text, std::int64_t contactOrvoId,
                                              QList<ChatMessageStatus> statuses, ChatMessageType type,
                                              ConversationStatus conversationStatus) const {
    // Differs from searchAllByMessage() by the contact, which is tested on conversation_view. That
    // adds a scalar, so the type is ?3, the conversation status ?4, and the statuses start at ?5.
    SqlArgs args{text, static_cast<long long>(contactOrvoId), static_cast<long long>(type),
                 static_cast<long long>(conversationStatus)};
    bindIndices(args, statuses);
    co_return co_await list(
        QStringLiteral("SELECT m.* FROM chat_messages m   INNER JOIN conversation_view cv on      (cv.uuid = "
                       "m.conversation_uuid      AND cv.contact_orvo_id = ?2     AND cv.status = ?4)   WHERE "
                       "m.status IN (") +
            statusList(4, statuses) +
            QStringLiteral(
                ")   AND m.text != ''   AND m.text LIKE '%' || ?1 || '%' ESCAPE '\\'   AND m.type != ?3   "
                "ORDER BY m.server_received_at DESC NULLS FIRST, m.id DESC"),
        std::move(args));
}

Task<std::vector<ChatMessageEntity>>
ChatMessageDao::searchAllByConversationUuid(QString text, QString conversationUuid,
                                            QList<ChatMessageStatus> statuses,
                                            QList<ChatMessageType> types) const {
    // Joins `conversations` and not the view, and does not test the conversation's status. Two
    // lists follow the scalars, and the second starts where the first ends: with 3 statuses at ?3
    // to ?5, the excluded types begin at ?6. The two bindIndices() calls must keep this order.
    SqlArgs args{text, conversationUuid};
    bindIndices(args, statuses);
    bindIndices(args, types);
    co_return co_await list(
        QStringLiteral(
            "SELECT m.* FROM chat_messages m   INNER JOIN conversations cv on      (cv.uuid = ?2 AND "
            "cv.uuid = m.conversation_uuid)   WHERE m.status IN (") +
            statusList(2, statuses) +
            QStringLiteral(
                ")   AND m.text != ''   AND m.text LIKE '%' || ?1 || '%' ESCAPE '\\'   AND m.type NOT "
                "IN (") +
            listPlaceholders(2 + static_cast<int>(statuses.size()), static_cast<int>(types.size())) +
            QStringLiteral(")   ORDER BY m.server_received_at DESC NULLS FIRST, m.id DESC"),
        std::move(args));
}

Task<std::int64_t> ChatMessageDao::insert(ChatMessageEntity message) const {
    // A conflict with a stored row makes the insert fail instead of replacing that row; upsert()
    // is the method that replaces.
    co_return co_await m_insertion.insert(std::move(message), OnConflictStrategy::fail);
}

// REPLACE deletes the conflicting row and inserts a new one. The id lookup keeps the message's id
// through that, which matters because chat_message_log refers to messages by id. If uuid "a" is
// stored with id 7, a record for "a" with a NULL id is written as 7 again.
Statement ChatMessageDao::upsertStatement(const ChatMessageEntity& message) {
    // The order of the columns counts: toDbMap() has to give id first and uuid second, because the
    // SQL below uses ?1 and ?2 in these roles.
    ColumnValues row = message.toDbMap();
    QStringList columns;
    columns.reserve(qsizetype(row.size()));
    Statement statement;
    statement.args.reserve(row.size());
    // Names and values are collected in one pass, so the n-th column always belongs to the n-th
    // argument.
    for (auto& [column, value] : row) {
        columns << column;
        statement.args.push_back(std::move(value));
    }
    // The text depends only on the columns, the same for every message: it is built once
    // per thread (every message received writes through here).
    thread_local QStringList t_columns;
    thread_local QString t_sql;
    // Comparing the columns rebuilds the text if the list ever differs. This is a plain function
    // and not a coroutine, so it cannot move to another thread between this test and the copy of
    // t_sql.
    if (columns != t_columns || t_sql.isEmpty()) {
        QStringList quoted;
        QStringList values;
        for (qsizetype number = 1; number <= columns.size(); ++number) {
            quoted << QLatin1Char('`') + columns[number - 1] + QLatin1Char('`');
            values << QStringLiteral("?%1").arg(number);
        }
        // ?1 is the id and ?2 the uuid: a record without an id takes the stored row's.
        values[0] = QStringLiteral("COALESCE(?1, (SELECT id FROM chat_messages WHERE uuid = ?2))");
        t_sql = QStringLiteral("INSERT OR REPLACE INTO `chat_messages` (") + quoted.join(QLatin1Char(',')) +
                QStringLiteral(") VALUES (") + values.join(QLatin1Char(',')) + QLatin1Char(')');
        t_columns = std::move(columns);
    }
    statement.sql = t_sql;
    return statement;
}

Task<std::int64_t> ChatMessageDao::upsert(ChatMessageEntity message) const {
    StatementResult result = co_await m_executor->run(upsertStatement(message));
    // An insert id of 0 is taken as no row written, so no change is announced; the caller gets the
    // 0.
    if (result.insertId != 0) {
        m_executor->announce(m_changeListener, kChatMessageTable);
    }
    co_return result.insertId;
}

Task<> ChatMessageDao::update(ChatMessageEntity message) const {
    // Finds the row by id and writes the entity's whole row, so stale fields in the entity
    // overwrite newer stored ones. To change a few columns, use safeMessageUpdate() or
    // updateReceiptColumns().
    co_await m_update.update(std::move(message), OnConflictStrategy::fail);
}

Task<> ChatMessageDao::updateList(std::vector<ChatMessageEntity> messages) const {
    co_await m_update.updateList(std::move(messages), OnConflictStrategy::fail);
}

Task<> ChatMessageDao::upsertList(std::vector<ChatMessageEntity> messages) const {
    co_await upsertListReturningIds(std::move(messages));
}

Task<std::vector<std::int64_t>>
ChatMessageDao::upsertListReturningIds(std::vector<ChatMessageEntity> messages) const {
    std::vector<std::int64_t> ids;
    // Returns early so that an empty list neither starts a batch nor announces a change.
    if (messages.empty()) {
        co_return ids;
    }
    ids.reserve(messages.size());
    if (messages.size() == 1) {
        // One row is all or nothing by itself; a batch would add a savepoint, which inside
        // a transaction copies every page the row changes first.
        const StatementResult result = co_await m_executor->run(upsertStatement(messages.front()));
        ids.push_back(result.insertId);
    } else {
        std::vector<Statement> statements;
        statements.reserve(messages.size());
        for (const ChatMessageEntity& message : messages) {
            statements.push_back(upsertStatement(message));
        }
        // The ids are collected in the order of the results, which lets callers pair them with the
        // messages they passed in.
        const std::vector<StatementResult> results = co_await m_executor->batch(std::move(statements));
        for (const StatementResult& result : results) {
            ids.push_back(result.insertId);
        }
    }
    // Announced once for the whole list, however many messages it holds.
    m_executor->announce(m_changeListener, kChatMessageTable);
    co_return ids;
}

Task<> ChatMessageDao::rewriteMediaFileColumn(std::int64_t mediaFileId) const {
    // Sets the column to the value it already has. SQLite still counts the matching rows as
    // updated and fires update triggers for them, so this is a real write although no value
    // differs.
    co_await m_queryAdapter.queryNoReturn(
        QStringLiteral("UPDATE chat_messages SET media_file_id = ?1 WHERE media_file_id = ?1"),
        {static_cast<long long>(mediaFileId)});
}

Task<std::int64_t> ChatMessageDao::changeStatusOfAll(ChatMessageStatus from, ChatMessageStatus to,
                                                     QString statusText) const {
    // The server text is replaced along with the status in every matching row, so an earlier text
    // is lost. Rows count as changed even if `from` and `to` are equal.
    const std::int64_t changed = co_await m_executor->rawUpdate(
        QStringLiteral(
            "UPDATE chat_messages SET status = ?2, status_text_from_server = ?3 WHERE status = ?1"),
        {static_cast<long long>(from), static_cast<long long>(to), std::move(statusText)});
    if (changed > 0) {
        m_executor->announce(m_changeListener, kChatMessageTable);
    }
    co_return changed;
}

// Records the server's confirmation for one message. Only a status that still counts as unsent
// moves to sent; any other, such as read, stays, so a late confirmation cannot set a message back.
// The server time is stored and the status text cleared in either case. Returns false if no row
// has the uuid.
Task<bool> ChatMessageDao::markSent(QString uuid, QDateTime serverReceivedAt) const {
    // The statuses isNotSentYet() names, by index.
    static const QString sql =
        QStringLiteral("UPDATE chat_messages SET status = CASE WHEN status IN (%1, %2, %3, %4) THEN %5 "
                       "ELSE status END, server_received_at = ?2, status_text_from_server = NULL "
                       "WHERE uuid = ?1")
            .arg(int(ChatMessageStatus::temporaryError))
            .arg(int(ChatMessageStatus::failedToSendAttachment))
            .arg(int(ChatMessageStatus::sending))
            .arg(int(ChatMessageStatus::pending))
            .arg(int(ChatMessageStatus::sent));
    const std::int64_t changed = co_await m_executor->rawUpdate(
        sql, {std::move(uuid), static_cast<long long>(serverReceivedAt.toMSecsSinceEpoch())});
    if (changed > 0) {
        m_executor->announce(m_changeListener, kChatMessageTable);
    }
    co_return changed > 0;
}

Task<> ChatMessageDao::updateReceiptColumns(std::vector<ChatMessageEntity> messages) const {
    if (messages.empty()) {
        co_return;
    }
    // A whole-row write would also rewrite the body and every index over the row's
    // other columns.
    static const QString sql = QStringLiteral(
        "UPDATE chat_messages SET status = ?2, status_text_from_server = ?3, server_received_at = ?4, "
        "read_at = ?5, ack_status = ?6, total_recipient_count = ?7, delivered_recipient_count = ?8, "
        "acked_recipient_count = ?9, read_recipient_count = ?10 WHERE id = ?1");
    std::vector<Statement> statements;
    statements.reserve(messages.size());
    for (const ChatMessageEntity& m : messages) {
        // The values follow ?1 to ?10 in order, the id first for the WHERE clause. Each listed
        // column is written, so a field that is empty in the entity clears what was stored.
        statements.push_back(Statement{
            sql,
            {m.id, static_cast<long long>(m.status), m.statusTextFromServer,
             NullableDateTimeConverter::encode(m.serverReceivedAt),
             NullableDateTimeConverter::encode(m.readAt), NullableAckStatusConverter::encode(m.ackStatus),
             m.totalRecipientCount, m.deliveredRecipientCount, m.ackedRecipientCount, m.readRecipientCount}});
    }
    std::int64_t changed = 0;
    if (statements.size() == 1) {
        // One single-row statement is all or nothing by itself; a batch would add a savepoint.
        const StatementResult result = co_await m_executor->run(std::move(statements.front()));
        changed = result.changes;
    } else {
        const std::vector<StatementResult> results = co_await m_executor->batch(std::move(statements));
        // An id that is no longer stored changes 0 rows and is not an error; one changed row in
        // the batch is enough for the announcement below.
        for (const StatementResult& result : results) {
            changed += result.changes;
        }
    }
    if (changed > 0) {
        m_executor->announce(m_changeListener, kChatMessageTable);
    }
}

Task<> ChatMessageDao::deleteList(std::vector<ChatMessageEntity> messages) const {
    // Rows are matched by id alone, so the other fields of the entities may be out of date.
    co_await m_deletion.removeList(std::move(messages));
}

Task<ChatMessageEntity> ChatMessageDao::safeMessageUpdate(QString uuid, SafeMessageChanges changes) const {
    // Inside a transaction this joins it; otherwise the read and the write get their own.
    std::optional<ChatMessageEntity> updated;
    std::shared_ptr<ChangeListener> listener = m_changeListener;
    co_await m_executor->transaction(
        [&updated, listener, uuid, changes](DatabaseExecutor& transaction) -> Task<> {
            // This DAO is built on the transaction's executor, so the work of applyChanges() runs
            // inside the transaction. Calling applyChanges() on the outer object would use
            // m_executor instead.
            const ChatMessageDao dao(transaction.shared_from_this(), listener);
            updated = co_await dao.applyChanges(uuid, changes);
        });
    // applyChanges() either returns a message or throws, so `updated` is filled once the lambda
    // has run to its end.
    co_return std::move(*updated);
}

// Returns the message as stored after the change, and throws MessageNotFoundError on both paths if
// no row has the uuid. A new field of SafeMessageChanges has to be added in two places: the column
// list and the copy at the end.
Task<ChatMessageEntity> ChatMessageDao::applyChanges(QString uuid, SafeMessageChanges changes) const {
    // The columns given, written and read back in one statement: the rest of the row is
    // neither loaded first nor written again (nor is every index over it).
    QStringList set;
    SqlArgs args{uuid};
    // The value is added first, so the size of `args` is then the number of its placeholder. The
    // uuid is ?1; with readAt and isStarred given, the result is `read_at = ?2, is_starred = ?3`.
    auto column = [&set, &args](const char* name, SqlValue value) {
        args.push_back(std::move(value));
        set << QLatin1String(name) + QStringLiteral(" = ?") + QString::number(args.size());
    };
    // For a nullable column the test asks only whether a change was given. The change itself may
    // be empty, which writes NULL and so clears the column; this differs from leaving the field
    // out.
    if (changes.serverReceivedAt) {
        column("server_received_at", NullableDateTimeConverter::encode(changes.serverReceivedAt->value()));
    }
    if (changes.readAt) {
        column("read_at", NullableDateTimeConverter::encode(changes.readAt->value()));
    }
    if (changes.ackStatus) {
        column("ack_status", NullableAckStatusConverter::encode(changes.ackStatus->value()));
    }
    // Fields that must have a value go through required(), so an empty change adds no column and
    // never writes NULL.
    if (const std::optional<bool> value = required(changes.isAckRequired)) {
        column("is_ack_required", *value);
    }
    if (const std::optional<ChatMessagePriority> value = required(changes.priority)) {
        column("priority", static_cast<long long>(*value));
    }
    if (changes.payload) {
        column("payload", changes.payload->value());
    }
    if (const std::optional<bool> value = required(changes.isStarred)) {
        column("is_starred", *value);
    }
    if (const std::optional<ChatMessageStatus> value = required(changes.status)) {
        column("status", static_cast<long long>(*value));
    }
    if (changes.statusTextFromServer) {
        column("status_text_from_server", changes.statusTextFromServer->value());
    }
    if (changes.totalRecipientCount) {
        column("total_recipient_count", changes.totalRecipientCount->value());
    }
    if (changes.deliveredRecipientCount) {
        column("delivered_recipient_count", changes.deliveredRecipientCount->value());
    }
    if (changes.ackedRecipientCount) {
        column("acked_recipient_count", changes.ackedRecipientCount->value());
    }
    if (changes.readRecipientCount) {
        column("read_recipient_count", changes.readRecipientCount->value());
    }
    // Without this test, an empty list would produce an UPDATE with nothing after SET, which is a
    // syntax error.
    if (!set.isEmpty()) {
        StatementResult result = co_await m_executor->run(
            Statement{QStringLiteral("UPDATE chat_messages SET ") + set.join(QStringLiteral(", ")) +
                          QStringLiteral(" WHERE uuid = ?1 RETURNING *"),
                      std::move(args)});
        // RETURNING gives one row for each one updated, so an empty result means that the uuid is
        // not stored. No separate lookup is needed.
        if (result.rows.empty()) {
            throw MessageNotFoundError(uuid);
        }
        ChatMessageEntity updated = fromRow(result.rows.front());
        m_executor->announce(m_changeListener, kChatMessageTable);
        co_return updated;
    }
    // Reached when there is no column to set: no change was given, or only empty ones for required
    // fields. The row still has to be read, to return it or to report that it is missing.
    std::optional<ChatMessageEntity> stored = co_await findByUuid(uuid);
    if (!stored) {
        throw MessageNotFoundError(uuid);
    }
    ChatMessageEntity::Changes copy;
    copy.serverReceivedAt = changes.serverReceivedAt;
    copy.readAt = changes.readAt;
    copy.ackStatus = changes.ackStatus;
    copy.isAckRequired = required(changes.isAckRequired);
    copy.priority = required(changes.priority);
    copy.payload = changes.payload;
    copy.isStarred = required(changes.isStarred);
    copy.status = required(changes.status);
    copy.statusTextFromServer = changes.statusTextFromServer;
    copy.totalRecipientCount = changes.totalRecipientCount;
    copy.deliveredRecipientCount = changes.deliveredRecipientCount;
    copy.ackedRecipientCount = changes.ackedRecipientCount;
    copy.readRecipientCount = changes.readRecipientCount;
    // With no effective change the copy equals the stored row. update() writes it back all the
    // same, so this path also ends in a write.
    ChatMessageEntity updated = stored->copyWith(copy);
    co_await update(updated);
    co_return updated;
}

} // namespace orvo
