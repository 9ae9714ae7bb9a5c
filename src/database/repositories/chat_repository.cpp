/*
 * Stores and reads the signed-in user's chat: messages, their status log, conversations and quick
 * messages. Most calls take the open user database and pass the work to one of its DAOs, adding
 * status lists and escaped search text. Queries with a shape of their own are built here as SQL
 * and run once or as a LiveQuery, which runs again when a table it watches is announced.
 * Conversation flags go to the server first and are then marked in memory, so that
 * updateConversationsStatuses can drop server answers older than the change.
 */
#include "database/repositories/chat_repository.h"
#include "database/repositories/unread_reminder_query.h"

#include "api/apis/messages_api.h"
#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"
#include "database/entities/media_file_entity.h"
#include "database/service/database_service.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/time/clock.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <QCoro/QCoroFuture>

#include <algorithm>

namespace orvo {
namespace {

const QString kMessages = QStringLiteral("chat_messages");

// Joins the numeric values of the enumerators for an IN (...) list, for example "0, 3". Only
// integers reach the SQL text, so nothing needs quoting, but the columns must store these same
// numbers: reordering an enum would change what the queries match. An empty list gives an empty
// text, and SQLite reads IN () as matching no row.
template <typename E> QString indices(const QList<E>& values) {
    QStringList list;
    for (E value : values) {
        list << QString::number(static_cast<int>(value));
    }
    return list.join(QStringLiteral(", "));
}

// Milliseconds since the epoch, the form in which the queries here compare server_received_at; one
// second after the epoch gives 1000.
long long millis(const QDateTime& time) {
    return static_cast<long long>(time.toMSecsSinceEpoch());
}

// Decides by the joined file's id, not by the message's own media_file_id. A message that refers
// to a file without a stored row therefore becomes a plain message instead of one with an empty
// attachment.
ChatMessageItem messageItemFromRow(const SqlRow& row) {
    if (row.optionalInteger(QStringLiteral("file_id"))) {
        return ChatMessageWithAttachment::fromDbMap(row);
    }
    return ChatMessageEntity::fromDbMap(row);
}

// The columns of a message joined with its media file ("file_"-prefixed).
QString messageWithFileSelect() {
    // The LEFT JOIN keeps messages that have no file. The file's columns need their aliases
    // because m.* already brings columns with names such as id and status.
    return QStringLiteral("SELECT m.*, ") + MediaFileEntity::getAliasedDbFields() +
           QStringLiteral(" FROM chat_messages m LEFT JOIN media_files f ON m.media_file_id = f.id");
}

// Maps a row to the number in `column`, with null read as 0. The name must be the alias that the
// SQL gives its count.
RowMapper<std::int64_t> countColumn(QString column) {
    return
        [column = std::move(column)](const SqlRow& row) { return row.optionalInteger(column).value_or(0); };
}

// Runs a count a single time, with no change listener involved. The SQL must name its result
// "amount", and `args` fill ?1, ?2 and so on in their order.
Task<std::int64_t> countOnce(QString sql, SqlArgs args) {
    std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    const std::optional<std::int64_t> count =
        co_await QueryAdapter(database->database())
            .query<std::int64_t>(std::move(sql), countColumn(QStringLiteral("amount")), std::move(args));
    co_return count.value_or(0);
}

// A live COUNT over the user query adapter, re-run when one of `tables` is announced.
LiveQuery<std::int64_t> liveCount(QString sql, SqlArgs args, QStringList tables,
                                  QString column = QStringLiteral("amount")) {
    // Taken when the stream is made and then captured, so later runs keep using the adapter the
    // stream was opened with. `tables` must name the base tables whose changes can alter the
    // count: a table left out would let the number go stale without any error.
    std::shared_ptr<ExtendedQueryAdapter> adapter = DatabaseService::userQueryAdapter();
    return LiveQuery<std::int64_t>(
        adapter->changeListener(), [tables](const QString& table) { return tables.contains(table); },
        [adapter, sql, args, column]() -> Task<std::int64_t> {
            const std::optional<std::int64_t> count =
                co_await adapter->query<std::int64_t>(sql, countColumn(column), args);
            co_return count.value_or(0);
        });
}

// Counts up from 0 to deletedByRetention, which works only while the enumerators have no gaps and
// that one is the last. A status added behind it would be missing from the list.
QList<MessageStatus> allMessageStatuses() {
    QList<MessageStatus> statuses;
    for (int i = 0; i <= static_cast<int>(MessageStatus::deletedByRetention); ++i) {
        statuses << static_cast<MessageStatus>(i);
    }
    return statuses;
}

// The ids of the active messaging groups whose member set is `members`. The least
// contact lookup the conversation search needs; the contacts store takes it over.
Task<QSet<std::int64_t>> activeMessagingGroupsWithMembers(const std::shared_ptr<UserDatabase>& database,
                                                          QSet<std::int64_t> members) {
    const SqlRows rows = co_await database->database()->rawQuery(
        QStringLiteral("SELECT orvo_id, members FROM messaging_groups WHERE contact_activity_status = 0"));
    QSet<std::int64_t> groups;
    for (const SqlRow& row : rows) {
        const std::vector<std::int64_t> ids = ListIntConverter::decode(row.text(QStringLiteral("members")));
        // Compared as sets, so order and repeats do not matter: stored members 3, 1, 3 equal a
        // search for 1 and 3, while a group of 1, 3 and 5 does not match. The members sit in one
        // text column, which is why the comparison is done here and not in SQL.
        if (QSet<std::int64_t>(ids.begin(), ids.end()) == members) {
            groups.insert(row.integer(QStringLiteral("orvo_id")));
        }
    }
    co_return groups;
}

// Returns a reference into the database object. Callers keep their shared_ptr in a local variable
// so that the DAO stays alive while they are suspended in co_await.
ChatMessageDao& messages(const std::shared_ptr<UserDatabase>& database) {
    return database->chatMessageDao();
}

} // namespace

// Puts a backslash before the LIKE wildcards and before the backslash itself, so that user text
// matches literally: 50%_a becomes 50\%\_a. SQLite has no default escape character, so a statement
// using the result must say ESCAPE '\'.
QString ChatRepository::escapeLike(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) {
            escaped += QLatin1Char('\\');
        }
        escaped += c;
    }
    return escaped;
}

Task<> ChatRepository::runInTransaction(std::function<Task<>(const ChatTransaction&)> body) {
    auto database = DatabaseService::userDatabase();
    std::shared_ptr<ChangeListener> changes = database->changeListener();
    co_await database->database()->transaction(
        [body = std::move(body), changes](DatabaseExecutor& txn) -> Task<> {
            // Wraps the executor of the open transaction together with the database's change
            // listener. The body has to work through this object: a call to another method of the
            // repository would use the database itself and not this transaction.
            const ChatTransaction stores(txn.shared_from_this(), changes);
            co_await body(stores);
        });
}

Task<> ChatRepository::runOnDatabaseWorker(std::function<Task<>(const ChatTransaction&)> job) {
    auto database = DatabaseService::userDatabase();
    std::shared_ptr<ChangeListener> changes = database->changeListener();
    // Differs from runInTransaction in that runGrouped lets jobs of the same moment share one
    // commit, which makes bursts of small writes cheaper. As there, the job must do its reads and
    // writes through the object it is given.
    co_await database->database()->runGrouped(
        [job = std::move(job), changes](DatabaseExecutor& worker) -> Task<> {
            const ChatTransaction stores(worker.shared_from_this(), changes);
            co_await job(stores);
        });
}

// --- message reads

Task<std::optional<ChatMessageEntity>> ChatRepository::getMessage(std::int64_t id) {
    auto database = DatabaseService::userDatabase();
    co_return co_await messages(database).findById(id);
}

Task<std::optional<ChatMessageEntity>> ChatRepository::getMessageByUuid(QString uuid) {
    auto database = DatabaseService::userDatabase();
    co_return co_await messages(database).findByUuid(std::move(uuid));
}

Task<std::vector<ChatMessageEntity>> ChatRepository::getAllWithIds(std::vector<std::int64_t> ids) {
    auto database = DatabaseService::userDatabase();
    co_return co_await messages(database).findAllByIdList(std::move(ids));
}

Task<std::vector<ChatMessageEntity>> ChatRepository::getAllMessagesByUuids(QStringList uuids) {
    auto database = DatabaseService::userDatabase();
    co_return co_await messages(database).findAllByUuids(std::move(uuids));
}

Task<std::vector<ChatMessageEntity>>
ChatRepository::getAllMessagesByStatuses(QList<ChatMessageStatus> statuses) {
    auto database = DatabaseService::userDatabase();
    co_return co_await messages(database).findAllByStatuses(std::move(statuses));
}

Task<std::vector<ChatMessageEntity>>
ChatRepository::getAllMessagesByConversationUuid(QString conversationUuid,
                                                 QList<ChatMessageStatus> statuses) {
    auto database = DatabaseService::userDatabase();
    co_return co_await messages(database).findAllByConversationUuid(std::move(conversationUuid),
                                                                    std::move(statuses));
}

Task<std::vector<ChatMessageEntity>>
ChatRepository::getAllMessagesByConversationIncludedBefore(QString conversationUuid, QDateTime time) {
    auto database = DatabaseService::userDatabase();
    co_return co_await messages(database).findAllByConversationWithIncTimeBefore(std::move(conversationUuid),
                                                                                 std::move(time));
}

Task<std::optional<ChatMessageEntity>>
ChatRepository::getLastConversationMessage(QString conversationUuid, QList<ChatMessageStatus> statuses) {
    auto database = DatabaseService::userDatabase();
    co_return co_await messages(database).getLastMessageByConversationUuidWithStatuses(
        std::move(conversationUuid), std::move(statuses));
}

Task<std::vector<ChatMessageEntity>> ChatRepository::getAllMessagesWithFile(std::int64_t mediaFileId) {
    auto database = DatabaseService::userDatabase();
    co_return co_await messages(database).findAllByMediaFileId(mediaFileId);
}

Task<std::vector<ChatMessageEntity>> ChatRepository::getAllWithQuotedUuid(QString uuid) {
    auto database = DatabaseService::userDatabase();
    // Escaped because the DAO takes a LIKE pattern here; an underscore in the uuid would otherwise
    // match any character.
    co_return co_await messages(database).findByQuotedMessageUuid(escapeLike(uuid));
}

Task<std::vector<ChatMessageEntity>> ChatRepository::getChatMessagesCreatedBefore(QDateTime time) {
    auto database = DatabaseService::userDatabase();
    co_return co_await messages(database).findAllOlderThanRetentionWithStatuses(
        std::move(time), chatMessageStatusWithoutDeleted());
}

Task<std::vector<ChatMessageEntity>>
ChatRepository::findUnreadMessagesByConversation(QString conversationUuid, std::int64_t userId) {
    auto database = DatabaseService::userDatabase();
    co_return co_await messages(database).findAllUnreadByConversationWithStatuses(
        std::move(conversationUuid), chatMessageStatusCanBeReadList(), userId);
}

Task<std::optional<ChatMessageEntity>> ChatRepository::findFirstUnreadMessage(QString conversationUuid,
                                                                              std::int64_t userId) {
    auto database = DatabaseService::userDatabase();
    co_return co_await messages(database).findFirstUnreadByConversationWithStatuses(
        std::move(conversationUuid), chatMessageStatusCanBeReadList(), userId);
}

Task<std::vector<ChatMessageEntity>> ChatRepository::findAllUnreadMessages(std::int64_t userId) {
    auto database = DatabaseService::userDatabase();
    co_return co_await messages(database).findAllUnreadWithStatuses(ConversationStatus::active,
                                                                    chatMessageStatusCanBeReadList(), userId);
}

Task<std::int64_t> ChatRepository::markAllUnreadMessagesRead(std::int64_t userId, QDateTime readTime) {
    // The job returns no value, so the number of marked messages comes back through this shared
    // counter. It is read after the job has ended.
    auto marked = std::make_shared<std::int64_t>(0);
    co_await runOnDatabaseWorker(
        [userId, readTime = std::move(readTime), marked](const ChatTransaction& stores) -> Task<> {
            *marked = co_await stores.messages().markAllUnreadRead(
                ConversationStatus::active, chatMessageStatusCanBeReadList(), userId, readTime);
        });
    co_return *marked;
}

// Works in two steps: the first statement counts all unread messages, the second picks the one to
// remind of. Only the second looks at priority and muted conversations, so a positive count can
// come without a message: five unread messages that all lie in a muted conversation give
// unreadCount 5 and no candidate.
Task<UnreadReminderCandidate> findUnreadReminderCandidate(std::int64_t userId,
                                                          QList<ChatMessagePriority> remindable) {
    auto database = DatabaseService::userDatabase();
    // The rows of findAllUnreadMessages; only enumeration indices go into the text.
    const QString from =
        QStringLiteral(
            "FROM chat_messages m INNER JOIN conversation_view cv ON (cv.status = ?1 AND cv.uuid = "
            "m.conversation_uuid) WHERE m.status IN (") +
        indices(chatMessageStatusCanBeReadList()) +
        QStringLiteral(") AND m.sender_orvo_id != ?2 AND m.read_at IS NULL");
    // Both statements contain `from` and share these values: ?1 is the active status and ?2 the
    // user whose own messages are left out. A parameter added to either text needs its value here.
    const SqlArgs args{static_cast<long long>(ConversationStatus::active), static_cast<long long>(userId)};
    UnreadReminderCandidate candidate;
    const SqlRows counted =
        co_await database->database()->rawQuery(QStringLiteral("SELECT count(*) AS total ") + from, args);
    candidate.unreadCount = counted.empty() ? 0 : counted.front().integer(QStringLiteral("total"));
    // With nothing unread, or no priority worth a reminder, the second statement could not find a
    // row, so it is not run.
    if (candidate.unreadCount == 0 || remindable.isEmpty()) {
        co_return candidate;
    }
    // Priorities rank in index order. That list runs oldest server time first with rows
    // lacking one last, so its last row is the first one here.
    const SqlRows rows = co_await database->database()->rawQuery(
        QStringLiteral("SELECT m.uuid AS uuid, m.conversation_uuid AS conversation_uuid, m.priority AS "
                       "priority ") +
            from + QStringLiteral(" AND m.priority IN (") + indices(remindable) +
            QStringLiteral(
                ") AND m.conversation_uuid NOT IN (SELECT uuid FROM conversations WHERE status = 0 "
                "AND is_hidden_by_retention = 0 AND is_muted = 1) ORDER BY m.priority DESC, "
                "m.server_received_at DESC NULLS FIRST, m.id DESC LIMIT 1"),
        args);
    // A higher priority wins over a newer message. Within one priority, a message without server
    // time comes before those that have one, then the latest time wins, and equal times are
    // settled by the higher id. No row means that the unread messages have other priorities or lie
    // in muted conversations.
    if (!rows.empty()) {
        const SqlRow& row = rows.front();
        candidate.message = UnreadReminderCandidate::Message{
            row.optionalText(QStringLiteral("uuid")).value_or(QString()),
            row.optionalText(QStringLiteral("conversation_uuid")).value_or(QString()),
            ChatMessagePriorityConverter::decode(row.integer(QStringLiteral("priority")))};
    }
    co_return candidate;
}

Task<std::optional<ChatMessageItem>> ChatRepository::getMessageWithAttachment(QString uuid) {
    std::shared_ptr<ExtendedQueryAdapter> adapter = DatabaseService::userQueryAdapter();
    const QString sql = messageWithFileSelect() + QStringLiteral(" WHERE m.status IN (") +
                        indices(chatMessageStatusWithoutDeleted()) +
                        QStringLiteral(") AND m.uuid = ?1 LIMIT 1");
    std::vector<ChatMessageItem> rows =
        co_await adapter->queryList<ChatMessageItem>(sql, &messageItemFromRow, {uuid});
    if (rows.empty()) {
        // Also the answer for a message that is stored but has a deleted status, since the status
        // list filters such rows out.
        co_return std::nullopt;
    }
    co_return std::move(rows.front());
}

// --- message writes

Task<ChatMessageEntity> ChatRepository::insertChatMessage(ChatMessageEntity message) {
    auto database = DatabaseService::userDatabase();
    const std::int64_t id = co_await messages(database).insert(message);
    // The result is the message as passed in plus its row id; the row is not read back.
    co_return message.copyWith({.id = toOptional(id)});
}

Task<ChatMessageEntity> ChatRepository::upsertChatMessage(ChatMessageEntity message) {
    auto database = DatabaseService::userDatabase();
    const std::int64_t id = co_await messages(database).upsert(message);
    co_return message.copyWith({.id = toOptional(id)});
}

Task<> ChatRepository::upsertChatMessagesList(std::vector<ChatMessageEntity> list) {
    auto database = DatabaseService::userDatabase();
    co_await messages(database).upsertList(std::move(list));
}

Task<> ChatRepository::updateListOfMessages(std::vector<ChatMessageEntity> list) {
    auto database = DatabaseService::userDatabase();
    co_await messages(database).updateList(std::move(list));
}

Task<> ChatRepository::changeStatusOfAllMessages(ChatMessageStatus from, ChatMessageStatus to,
                                                 QString statusText) {
    auto database = DatabaseService::userDatabase();
    co_await messages(database).changeStatusOfAll(from, to, std::move(statusText));
}

Task<> ChatRepository::deleteChatMessages(std::vector<ChatMessageEntity> list) {
    auto database = DatabaseService::userDatabase();
    co_await messages(database).deleteList(std::move(list));
}

Task<ChatMessageEntity> ChatRepository::updateChatMessageWith(QString uuid, SafeMessageChanges changes) {
    // One job: the read and the write share the commit of the other jobs of the moment
    // (a burst of sends marks each message "sending").
    auto updated = std::make_shared<std::optional<ChatMessageEntity>>();
    // The id of the message and the changes move into the job, which may run after this function
    // has been suspended. The result returns through the shared optional.
    co_await runOnDatabaseWorker([uuid = std::move(uuid), changes = std::move(changes),
                                  updated](const ChatTransaction& stores) -> Task<> {
        *updated = co_await stores.messages().safeMessageUpdate(uuid, changes);
    });
    // Reached only when the job has run to its end and assigned the optional; a failed update is
    // thrown at the await above and never gets to this dereference.
    co_return std::move(**updated);
}

Task<> ChatRepository::updateChatMessagesWithMediaFile(std::int64_t mediaFileId) {
    auto database = DatabaseService::userDatabase();
    co_await messages(database).rewriteMediaFileColumn(mediaFileId);
}

// --- message live queries

ChatMessageKey ChatMessageKey::of(const ChatMessageEntity& message) {
    // The key is a message's place in the list order: server time first, row id second. A message
    // without server time leaves the time empty, which olderThanSql and atOrNewerThanSql treat as
    // lying before all timed rows. A message not stored yet has no id and counts as id 0.
    ChatMessageKey key;
    if (message.serverReceivedAt) {
        key.serverReceivedAtMs = millis(*message.serverReceivedAt);
    }
    key.id = message.id.value_or(0);
    return key;
}

namespace {

// The rows after `key` in the order "server time DESC NULLS FIRST, id DESC".
QString olderThanSql(const ChatMessageKey& key, SqlArgs& args) {
    args.emplace_back(static_cast<long long>(key.id));
    // SQLite numbers parameters from 1, so the size right after an append is the number of the
    // value just added. With one value already in `args`, the id becomes ?2 and the time ?3.
    const int id = int(args.size());
    if (!key.serverReceivedAtMs) {
        // Rows without a time lead the list by falling id, so behind this key come the timeless
        // rows with a smaller id and then all rows that have a time.
        return QStringLiteral(" AND (m.server_received_at IS NOT NULL OR m.id < ?%1)").arg(id);
    }
    args.emplace_back(static_cast<long long>(*key.serverReceivedAtMs));
    const int time = int(args.size());
    // Equal times are settled by id: behind the key (1000, 7) come the rows (1000, 5) and (900,
    // 9), but not (1000, 8). A row without a time fails both comparisons and is left out, as it
    // stands before any timed key.
    return QStringLiteral(" AND (m.server_received_at < ?%1 OR (m.server_received_at = ?%1 AND m.id < ?%2))")
        .arg(time)
        .arg(id);
}

// The exact counterpart of olderThanSql: for the same key, a row meets one of the two conditions
// and not the other. The key's own row belongs here because of the >=. Two windows split at one
// key therefore neither lose nor repeat a message; a change to one condition needs the matching
// change in the other.
QString atOrNewerThanSql(const ChatMessageKey& key, SqlArgs& args) {
    args.emplace_back(static_cast<long long>(key.id));
    const int id = int(args.size());
    if (!key.serverReceivedAtMs) {
        return QStringLiteral(" AND (m.server_received_at IS NULL AND m.id >= ?%1)").arg(id);
    }
    args.emplace_back(static_cast<long long>(*key.serverReceivedAtMs));
    const int time = int(args.size());
    // The test for null has to be explicit, because a null time makes the other comparisons null
    // and would drop the newest rows. The id was appended first, so the time holds the higher
    // number although it is filled in as %1.
    return QStringLiteral(" AND (m.server_received_at IS NULL OR m.server_received_at > ?%1 OR "
                          "(m.server_received_at = ?%1 AND m.id >= ?%2))")
        .arg(time)
        .arg(id);
}

// Adds each requested condition together with its value in `args`, so the parameter numbers stay
// right whichever conditions are absent. With excludeOrvoId and limit set they are ?1 and ?2; with
// a conversation as well, that takes ?2 and the limit moves to ?3. An empty prioritiesList matches
// no message at all.
QString chatMessagesSql(const ChatMessagesQuery& query, SqlArgs& args) {
    // The statuses are nearly all of them, so the status index narrows nothing: the unary
    // plus keeps the planner off it and on an index that gives the rows in the ORDER BY's
    // order (the conversation's, or the received-at one across conversations) with no sort.
    QString sql = messageWithFileSelect() + QStringLiteral(" WHERE +m.status IN (") +
                  indices(chatMessageStatusWithoutDeleted()) + QStringLiteral(") AND m.priority IN (") +
                  indices(query.prioritiesList) + QLatin1Char(')');
    if (query.notAcked) {
        // In SQL a null compared with != gives null, which WHERE treats as false, so rows without
        // an ack status need the second test to be kept.
        sql += QStringLiteral(" AND (m.ack_status != 2 OR m.ack_status is NULL)");
    }
    if (query.excludeOrvoId) {
        args.emplace_back(static_cast<long long>(*query.excludeOrvoId));
        sql += QStringLiteral(" AND m.sender_orvo_id != ?%1").arg(args.size());
    }
    if (query.byConversationUuid) {
        args.emplace_back(*query.byConversationUuid);
        sql += QStringLiteral(" AND m.conversation_uuid = ?%1").arg(args.size());
    }
    if (query.olderThan) {
        sql += olderThanSql(*query.olderThan, args);
    }
    if (query.atOrNewerThan) {
        sql += atOrNewerThanSql(*query.atOrNewerThan, args);
    }
    if (query.onlyStarred) {
        sql += QStringLiteral(" AND m.is_starred = 1");
    }
    // Messages without server time lead in both directions and equal times go by falling id in
    // both, so the ascending list is not simply the descending one reversed. The two key
    // conditions follow the descending order; changing that order means changing them too.
    sql += query.descending ? QStringLiteral(" ORDER BY m.server_received_at DESC NULLS FIRST, m.id DESC")
                            : QStringLiteral(" ORDER BY m.server_received_at ASC NULLS FIRST, m.id DESC");
    // Applied after the sort: in descending order it keeps the newest messages, in ascending order
    // the timeless and the oldest ones.
    if (query.limit) {
        args.emplace_back(static_cast<long long>(*query.limit));
        sql += QStringLiteral(" LIMIT ?%1").arg(args.size());
    }
    return sql;
}

// The rows become messages on a worker: a window reaching far back holds thousands of
// rows, and reading them into messages would hold the interface thread as long.
Task<std::vector<ChatMessageItem>> queryMessages(std::shared_ptr<DatabaseExecutor> executor, QString sql,
                                                 SqlArgs args) {
    StatementResult result =
        co_await executor->run(Statement{std::move(sql), std::move(args)}, RunMode::selectsOnly);
    // The rows are moved into the worker's job, so large results are not copied and `result` holds
    // none of them afterwards.
    co_return co_await runOnWorker([rows = std::move(result.rows)] {
        std::vector<ChatMessageItem> items;
        items.reserve(rows.size());
        for (const SqlRow& row : rows) {
            items.push_back(messageItemFromRow(row));
        }
        return items;
    });
}

} // namespace

LiveQuery<std::vector<ChatMessageItem>> ChatRepository::streamChatMessages(ChatMessagesQuery query) {
    std::shared_ptr<ExtendedQueryAdapter> adapter = DatabaseService::userQueryAdapter();
    // Checked on the call itself: without a listener the query could deliver a first list but
    // would never learn of a change.
    if (!adapter->changeListener()) {
        throw StateError(QStringLiteral("Live queries need a change listener"));
    }
    SqlArgs args;
    QString sql = chatMessagesSql(query, args);
    // Only an announced change of chat_messages re-runs the query, although it also joins
    // media_files. A new state of a file reaches this list through a write to the message rows,
    // such as the one updateChatMessagesWithMediaFile makes.
    return LiveQuery<std::vector<ChatMessageItem>>(
        adapter->changeListener(), [](const QString& table) { return table == kMessages; },
        [executor = adapter->executor(), sql = std::move(sql), args = std::move(args)] {
            // Passed as copies and not moved, since this lambda runs again for later changes and
            // needs the text and values each time.
            return queryMessages(executor, sql, args);
        });
}

Task<std::vector<ChatMessageItem>> ChatRepository::chatMessages(ChatMessagesQuery query) {
    // Uses the same SQL as streamChatMessages but reads just once, so it needs no change listener.
    std::shared_ptr<ExtendedQueryAdapter> adapter = DatabaseService::userQueryAdapter();
    SqlArgs args;
    QString sql = chatMessagesSql(query, args);
    co_return co_await queryMessages(adapter->executor(), std::move(sql), std::move(args));
}

Task<LiveQuery<std::vector<ChatMessageItem>>>
ChatRepository::streamByConversationAndMessageServerReceivedAt(QString conversationUuid, QDateTime time) {
    const std::int64_t since = co_await countConversationMessagesSince(conversationUuid, std::move(time));
    ChatMessagesQuery query;
    query.byConversationUuid = conversationUuid;
    // Shows at least 50 messages, or more when that many have arrived since `time`: 12 since then
    // gives a limit of 50, while 230 gives 230. The limit is fixed when the stream is opened, so
    // messages arriving later push the oldest ones out of the window.
    query.limit = std::max<std::int64_t>(50, since);
    co_return streamChatMessages(std::move(query));
}

// --- counters

Task<std::int64_t> ChatRepository::countAllMessagesByUserInConversation(std::int64_t senderOrvoId,
                                                                        QString conversationUuid) {
    // uuid is never null: COUNT(*) counts the same rows, in the index alone.
    co_return co_await countOnce(QStringLiteral("SELECT COUNT(*) AS amount FROM chat_messages WHERE "
                                                "conversation_uuid = ?1 AND sender_orvo_id = ?2"),
                                 {conversationUuid, static_cast<long long>(senderOrvoId)});
}

Task<std::int64_t> ChatRepository::countConversationMessagesSince(QString conversationUuid, QDateTime time) {
    // The time bound is inclusive. A message without server time fails the comparison and is not
    // counted.
    co_return co_await countOnce(QStringLiteral("SELECT COUNT(uuid) AS amount FROM chat_messages WHERE "
                                                "conversation_uuid = ?1 AND status != 10 AND "
                                                "server_received_at >= ?2"),
                                 {conversationUuid, millis(time)});
}

LiveQuery<std::int64_t> ChatRepository::streamCountUnreadMessagesByConversationUuid(QString conversationUuid,
                                                                                    std::int64_t userId) {
    // Applies the same test for unread as findUnreadReminderCandidate: a readable status, another
    // sender and no read time. It does not ask whether the conversation is active, so for an
    // archived conversation it still gives the real number.
    return liveCount(
        QStringLiteral("SELECT COUNT(uuid) AS amount FROM chat_messages WHERE conversation_uuid = "
                       "?1 AND status IN (") +
            indices(chatMessageStatusCanBeReadList()) +
            QStringLiteral(") AND sender_orvo_id != ?2 AND read_at IS NULL"),
        {conversationUuid, static_cast<long long>(userId)}, {kMessages});
}

// Watches conversations as well as messages, because a conversation entering or leaving
// conversation_view changes the total without any message being written. The count has its own
// alias here, which is why the column name is passed along.
LiveQuery<std::int64_t> ChatRepository::streamAllUnreadMessagesCount(std::int64_t userId) {
    return liveCount(
        // The WHERE on cm keeps only joined rows, so CROSS JOIN counts what LEFT JOIN
        // would; it makes SQLite walk the conversations and count each one's unread
        // messages in the index, instead of fetching every unread row and its conversation.
        QStringLiteral("SELECT COUNT(cm.uuid) AS unread_amount FROM conversation_view cv CROSS JOIN "
                       "chat_messages cm ON cm.conversation_uuid = cv.uuid AND cm.read_at IS NULL "
                       "AND cm.sender_orvo_id != ?1 WHERE cm.status IN (") +
            indices(chatMessageStatusCanBeReadList()) + QLatin1Char(')'),
        {static_cast<long long>(userId)}, {kMessages, QStringLiteral("conversations")},
        QStringLiteral("unread_amount"));
}

LiveQuery<std::int64_t>
ChatRepository::streamUnprocessedMessagesCount(std::optional<QString> conversationUuid) {
    QString sql = QStringLiteral("SELECT COUNT(uuid) AS amount FROM chat_messages WHERE status IN (12, 13)");
    SqlArgs args;
    // Without a uuid, or with an empty one, the count covers all conversations.
    if (conversationUuid && !conversationUuid->isEmpty()) {
        // The unary + keeps SQLite off the conversation's index, which would read (and
        // decrypt) every message of the conversation at each arrival; the status index
        // reads only the few unprocessed ones.
        sql += QStringLiteral(" AND +conversation_uuid = ?1");
        args.emplace_back(*conversationUuid);
    }
    return liveCount(sql, std::move(args), {kMessages});
}

LiveQuery<std::int64_t> ChatRepository::streamStarredMessagesCount() {
    return liveCount(QStringLiteral("SELECT COUNT(uuid) AS amount FROM chat_messages WHERE status IN (") +
                         indices(chatMessageStatusWithoutDeleted()) + QStringLiteral(") AND is_starred = 1"),
                     {}, {kMessages});
}

// These counts use COUNT(*), equal to COUNT(uuid) as uuid is NOT NULL: it is answered from
// an index alone, where COUNT(uuid) reads every counted (encrypted) message row.
LiveQuery<std::int64_t> ChatRepository::streamAllSentMessagesCount(std::int64_t userId) {
    return liveCount(QStringLiteral("SELECT COUNT(*) AS amount FROM chat_messages WHERE sender_orvo_id = ?1"),
                     {static_cast<long long>(userId)}, {kMessages});
}

LiveQuery<std::int64_t> ChatRepository::streamAllReceivedMessagesCount(std::int64_t userId) {
    // All but the sent ones (sender_orvo_id is NOT NULL): two index counts in one statement,
    // so both read the same snapshot, instead of a walk over every other sender's entries.
    return liveCount(QStringLiteral("SELECT (SELECT COUNT(*) FROM chat_messages) - (SELECT COUNT(*) FROM "
                                    "chat_messages WHERE sender_orvo_id = ?1) AS amount"),
                     {static_cast<long long>(userId)}, {kMessages});
}

LiveQuery<std::int64_t> ChatRepository::streamAllMessagesCount() {
    return liveCount(QStringLiteral("SELECT COUNT(*) AS amount FROM chat_messages"), {}, {kMessages});
}

// --- status log

Task<std::int64_t> ChatRepository::insertChatMessageStatusLog(std::int64_t messageId, MessageStatus status,
                                                              std::optional<std::int64_t> userId,
                                                              QDateTime time, std::optional<QString> text) {
    auto database = DatabaseService::userDatabase();
    ChatMessageStatusLogEntity entry;
    entry.messageId = messageId;
    entry.timestamp = std::move(time);
    entry.messageStatus = status;
    entry.orvoId = userId;
    entry.text = std::move(text);
    entry.isSending = false;
    co_return co_await database->chatMessageStatusLogDao().upsert(std::move(entry));
}

Task<> ChatRepository::upsertChatMessageStatusLogList(std::vector<ChatMessageStatusLogEntity> entries) {
    auto database = DatabaseService::userDatabase();
    co_await database->chatMessageStatusLogDao().upsertAll(std::move(entries));
}

Task<std::vector<ChatMessageStatusLogEntity>> ChatRepository::getNotSentStatuses() {
    auto database = DatabaseService::userDatabase();
    co_return co_await database->chatMessageStatusLogDao().getNotSentStatuses();
}

Task<std::vector<ChatMessageStatusLogEntity>>
ChatRepository::getStatusLogForMessage(std::int64_t messageId, QList<MessageStatus> exceptStatuses) {
    auto database = DatabaseService::userDatabase();
    co_return co_await database->chatMessageStatusLogDao().findAllByMessageIdExceptStatuses(
        messageId, std::move(exceptStatuses));
}

Task<std::vector<ChatMessageStatusLogEntity>>
ChatRepository::getAllStatusesForMessagesList(std::vector<std::int64_t> messageIds,
                                              std::optional<QList<MessageStatus>> withStatuses) {
    auto database = DatabaseService::userDatabase();
    // No list means all statuses, while an empty list is handed on as it is and does not stand for
    // all.
    co_return co_await database->chatMessageStatusLogDao().findAllByMessageIdListAndStatuses(
        std::move(messageIds), withStatuses ? *withStatuses : allMessageStatuses());
}

Task<bool> ChatRepository::isNewUpdate(std::int64_t messageId, QList<MessageStatus> statuses,
                                       QDateTime time) {
    auto database = DatabaseService::userDatabase();
    const std::optional<std::int64_t> newer = co_await database->chatMessageStatusLogDao().newerStatusesCount(
        messageId, std::move(time), std::move(statuses));
    // True when the log holds no newer entry with one of the given statuses; a missing count is
    // taken as none. Example: for an update of 10:00 with a matching entry of 10:05 the count is
    // 1, so the update is outdated and the answer is false.
    co_return !newer || *newer == 0;
}

// --- conversation reads and writes

Task<std::optional<ConversationEntity>> ChatRepository::getConversationByUuid(QString uuid) {
    auto database = DatabaseService::userDatabase();
    co_return co_await database->conversationDao().findByUuid(std::move(uuid));
}

Task<std::vector<ConversationEntity>> ChatRepository::getConversationsByUuids(QStringList uuids) {
    auto database = DatabaseService::userDatabase();
    co_return co_await database->conversationDao().findAllByUuids(std::move(uuids));
}

Task<std::vector<ConversationView>> ChatRepository::getConversationsByOrvoId(std::int64_t contactOrvoId) {
    auto database = DatabaseService::userDatabase();
    co_return co_await database->conversationDao().findAllByOrvoId(contactOrvoId);
}

Task<std::optional<ConversationView>> ChatRepository::getConversationViewByUuid(QString uuid) {
    auto database = DatabaseService::userDatabase();
    co_return co_await database->conversationDao().findContactViewByUuid(std::move(uuid));
}

// Starts from all conversations that are not deleted and keeps those whose contact is an active
// messaging group with exactly these members. A search for 4 and 9 keeps a group of 9 and 4 but
// not one of 4, 9 and 12.
Task<std::vector<ConversationView>> ChatRepository::findAllWithMPCMembers(QList<std::int64_t> userIds) {
    auto database = DatabaseService::userDatabase();
    std::vector<ConversationView> views = co_await database->conversationDao().findAllExceptDeleted();
    const QSet<std::int64_t> groups = co_await activeMessagingGroupsWithMembers(
        database, QSet<std::int64_t>(userIds.begin(), userIds.end()));
    std::erase_if(views, [&](const ConversationView& view) { return !groups.contains(view.contactOrvoId); });
    co_return views;
}

Task<QStringList> ChatRepository::getAllMutedConversationUuids() {
    auto database = DatabaseService::userDatabase();
    // These conditions also stand in the subquery of findUnreadReminderCandidate. Both must agree
    // on what a muted conversation is, so change them together.
    const SqlRows rows = co_await database->database()->rawQuery(
        QStringLiteral("SELECT uuid FROM conversations WHERE status = 0 AND is_hidden_by_retention = 0 AND "
                       "is_muted = 1"));
    QStringList uuids;
    for (const SqlRow& row : rows) {
        if (std::optional<QString> uuid = row.optionalText(QStringLiteral("uuid"))) {
            uuids << *uuid;
        }
    }
    co_return uuids;
}

Task<ConversationEntity> ChatRepository::insertConversation(ConversationEntity conversation) {
    auto database = DatabaseService::userDatabase();
    // Writes the row id into the local copy, so the caller must go on with the returned
    // conversation: the one it passed in still lacks the id.
    conversation.id = co_await database->conversationDao().insert(conversation);
    co_return conversation;
}

Task<ConversationEntity> ChatRepository::upsertConversation(ConversationEntity conversation) {
    auto database = DatabaseService::userDatabase();
    conversation.id = co_await database->conversationDao().upsert(conversation);
    co_return conversation;
}

Task<> ChatRepository::upsertConversationsList(std::vector<ConversationEntity> conversations) {
    auto database = DatabaseService::userDatabase();
    co_await database->conversationDao().upsertList(std::move(conversations));
}

Task<ConversationEntity> ChatRepository::updateConversation(QString uuid,
                                                            ConversationDao::Transform transform) {
    auto database = DatabaseService::userDatabase();
    // The transform receives the stored row and returns the changed one, so it should copy what it
    // is given and alter only the fields it is about, as changeConversationStatuses does.
    co_return co_await database->conversationDao().safeConversationUpdate(std::move(uuid),
                                                                          std::move(transform));
}

namespace {

// The user's status changes: a running count, and the count at each conversation's
// latest change (the interface thread's).
struct StatusChanges {
    // Goes up by one with each change the server accepted and never down while the program runs,
    // so comparing two marks tells which came first.
    quint64 mark = 0;
    // A conversation that is missing here reads as 0 and so counts as never changed.
    QHash<QString, quint64> changedAt;
};

StatusChanges& statusChanges() {
    // One instance for the whole process, kept in memory only and used without a lock; calls from
    // several threads would race.
    static StatusChanges changes;
    return changes;
}

} // namespace

// Take the mark before asking the server for conversation flags and pass it as `askedAt` to
// updateConversationsStatuses with the answer. Taken after the answer has come, it would hide
// changes made while the request was under way.
quint64 ChatRepository::statusChangeMark() {
    return statusChanges().mark;
}

Task<ConversationEntity> ChatRepository::changeConversationStatuses(ConversationStatusesUpdate update) {
    // Fails before the request while no user database is open.
    auto database = DatabaseService::userDatabase();
    // A request that fails throws here, and the stored row keeps its old flags.
    co_await MessagesAPI::updateConversationStatuses(update);
    // Marked once the server has the change, before the row: flags asked for before this
    // point may predate it and must not undo it, flags asked for after it already hold it,
    // and a refused change leaves no mark.
    StatusChanges& changes = statusChanges();
    // Raised before it is stored, so the first change gets 1 and stands above the 0 that means no
    // change.
    changes.changedAt.insert(update.uuid, ++changes.mark);
    co_return co_await database->conversationDao().safeConversationUpdate(
        update.uuid, [update](const ConversationEntity& stored) {
            ConversationEntity changed = stored;
            // Flags missing from the update keep their stored values, so muting a conversation
            // leaves its star and its archive state alone.
            if (update.muted) {
                changed.isMuted = *update.muted;
            }
            if (update.starred) {
                changed.isStarred = *update.starred;
            }
            if (update.archived) {
                // Archiving has no flag of its own but is a value of the status: false sets the
                // conversation back to active.
                changed.status = *update.archived ? ConversationStatus::archived : ConversationStatus::active;
            }
            return changed;
        });
}

Task<ConversationEntity> ChatRepository::deleteConversation(QString uuid, bool deleteOnServer,
                                                            std::optional<QDateTime> time) {
    auto database = DatabaseService::userDatabase();
    if (deleteOnServer) {
        // Asked before the local row is touched: when the server request fails, the conversation
        // stays as it was on the device.
        co_await MessagesAPI::deleteConversation(uuid);
    }
    const QDateTime deletedAt = time.value_or(Clock::now());
    co_return co_await database->conversationDao().safeConversationUpdate(
        std::move(uuid), [deletedAt](const ConversationEntity& stored) {
            // The row is not removed but marked with the deleted status and the time. Its muted
            // and starred flags are cleared in the same update.
            return stored.copyWith({.deletedAt = toOptional(deletedAt),
                                    .isMuted = false,
                                    .isStarred = false,
                                    .status = ConversationStatus::deleted});
        });
}

// Writes flags received from the server, minus those that a change made on this device has
// overtaken. Without `askedAt` nothing is filtered and all updates are written.
Task<> ChatRepository::updateConversationsStatuses(QList<ConversationStatusesUpdate> updates,
                                                   std::optional<quint64> askedAt) {
    auto database = DatabaseService::userDatabase();
    if (askedAt) {
        const StatusChanges& changes = statusChanges();
        updates.removeIf([&](const ConversationStatusesUpdate& update) {
            // Example: the flags were asked for at mark 5, then the user muted conversation A,
            // which got mark 6. As 6 is above 5, the answer for A is dropped, while a conversation
            // last changed at mark 5 or earlier takes the server's flags.
            return changes.changedAt.value(update.uuid, 0) > *askedAt;
        });
    }
    co_await database->conversationDao().updateStatusesList(std::move(updates));
}

LiveQuery<std::vector<ConversationView>> ChatRepository::streamConversationViews(QStringList uuids) {
    // The database handle lives only for this statement, so the returned query cannot count on it
    // to keep the database open.
    return DatabaseService::userDatabase()->conversationDao().streamConversationViewsByUuid(std::move(uuids));
}

LiveQuery<std::vector<ConversationView>> ChatRepository::streamAllArchivedConversationViews() {
    return DatabaseService::userDatabase()->conversationDao().streamArchivedOrderByLastUpdated();
}

LiveQuery<std::optional<ConversationEntity>> ChatRepository::streamConversationByUuid(QString uuid) {
    return DatabaseService::userDatabase()->conversationDao().streamConversationByUuid(std::move(uuid));
}

// --- conversation live queries and counters

LiveQuery<std::vector<ConversationView>> ChatRepository::streamActiveConversationViews(std::int64_t limit) {
    // conversation_view draws on several tables, so the base tables are listed, including the
    // contact tables: a changed contact must refresh the list even when no conversation changed.
    // The statement has no ORDER BY of its own, so which rows the limit keeps depends on the
    // view's definition.
    return DatabaseService::userQueryAdapter()->queryViewListStream<ConversationView>(
        QStringLiteral("SELECT * FROM conversation_view WHERE status = 0 LIMIT ?1"),
        &ConversationView::fromDbMap,
        {QStringLiteral("conversations"), kMessages, QStringLiteral("individuals"),
         QStringLiteral("messaging_groups"), QStringLiteral("organization_groups"),
         QStringLiteral("oncall_groups")},
        {static_cast<long long>(limit)}, QueryAdapter::RowMapping::pooled);
}

LiveQuery<std::int64_t> ChatRepository::streamConversationsCount() {
    // Conversations hidden by retention are left out, as they are in the starred count below, so
    // that the starred number cannot exceed this one.
    return liveCount(QStringLiteral("SELECT COUNT(uuid) AS amount FROM conversations WHERE status = 0 AND "
                                    "is_hidden_by_retention = 0"),
                     {}, {QStringLiteral("conversations")});
}

LiveQuery<std::int64_t> ChatRepository::streamStarredConversationsCount() {
    return liveCount(QStringLiteral("SELECT COUNT(uuid) AS amount FROM conversations WHERE status = 0 AND "
                                    "is_hidden_by_retention = 0 AND is_starred = 1"),
                     {}, {QStringLiteral("conversations")});
}

LiveQuery<std::int64_t> ChatRepository::streamConversationsCountByContactType(QList<OrvoContactType> types) {
    // Tests the contact type only, so conversations of any status count, including those that
    // deleteConversation marked as deleted. An empty list of types gives 0.
    return liveCount(
        QStringLiteral("SELECT COUNT(uuid) AS amount FROM conversations WHERE contact_type IN (") +
            indices(types) + QLatin1Char(')'),
        {}, {QStringLiteral("conversations")});
}

// --- searches

Task<std::vector<ConversationEntity>>
ChatRepository::searchConversationsBySubject(QString text, std::optional<std::int64_t> orvoId,
                                             bool findArchived) {
    auto database = DatabaseService::userDatabase();
    // With a contact given, `findArchived` has no effect; it is used only in the search across all
    // contacts.
    if (orvoId) {
        co_return co_await database->conversationDao().searchAllBySubjectOrvoId(escapeLike(text), *orvoId);
    }
    co_return co_await database->conversationDao().searchAllBySubject(
        escapeLike(text), findArchived ? ConversationStatus::archived : ConversationStatus::active);
}

Task<std::vector<ConversationView>>
ChatRepository::searchConversationsByContact(QString text, bool findArchived, bool includeMembers) {
    auto database = DatabaseService::userDatabase();
    static const QRegularExpression kWhiteSpace(QStringLiteral("\\s+"));
    // Escapes first and then turns each run of white space into a wildcard, so "ann  lee" becomes
    // "ann%lee" and also finds names with something in between. In the other order the wildcard
    // just inserted would be escaped and match only a percent sign.
    const QString pattern = escapeLike(text).replace(kWhiteSpace, QStringLiteral("%"));
    co_return co_await database->conversationDao().searchAllByContactName(
        pattern, findArchived ? ConversationStatus::archived : ConversationStatus::active, includeMembers);
}

Task<std::vector<ChatMessageEntity>>
ChatRepository::searchChatMessagesByMessage(QString text, std::optional<std::int64_t> contactOrvoId,
                                            bool findArchived) {
    auto database = DatabaseService::userDatabase();
    // Used by both branches, so `findArchived` also applies when a contact is given, unlike in
    // searchConversationsBySubject.
    const ConversationStatus status =
        findArchived ? ConversationStatus::archived : ConversationStatus::active;
    // The query wraps the escaped text in "%".
    if (contactOrvoId) {
        co_return co_await messages(database).searchAllByMessageByContactId(escapeLike(text), *contactOrvoId,
                                                                            chatMessageStatusCanBeReadList(),
                                                                            ChatMessageType::event, status);
    }
    co_return co_await messages(database).searchAllByMessage(
        escapeLike(text), chatMessageStatusCanBeReadList(), ChatMessageType::event, status);
}

Task<std::vector<ChatMessageEntity>>
ChatRepository::searchChatMessagesByConversation(QString text, QString conversationUuid) {
    auto database = DatabaseService::userDatabase();
    // Takes the list of all statuses but the deleted ones, where searchChatMessagesByMessage uses
    // the statuses that can be read.
    co_return co_await messages(database).searchAllByConversationUuid(
        escapeLike(text), std::move(conversationUuid), chatMessageStatusWithoutDeleted(),
        {ChatMessageType::event});
}

// --- quick messages

Task<std::vector<QuickMessageEntity>> ChatRepository::getAllQuickMessages(QString search) {
    auto database = DatabaseService::userDatabase();
    // Escaped like the other searches, so a percent sign typed by the user is looked for as such.
    co_return co_await database->quickMessagesDao().findAll(escapeLike(search));
}

Task<> ChatRepository::upsertQuickMessages(std::vector<QuickMessageEntity> messages) {
    auto database = DatabaseService::userDatabase();
    co_await database->quickMessagesDao().upsertAll(std::move(messages));
}

Task<QuickMessageEntity> ChatRepository::upsertQuickMessage(QuickMessageEntity message) {
    auto database = DatabaseService::userDatabase();
    co_await database->quickMessagesDao().upsert(message);
    // Returned as passed in: unlike upsertChatMessage, this does not fill in the row id that the
    // upsert gave.
    co_return message;
}

Task<> ChatRepository::deleteQuickMessage(QuickMessageEntity message) {
    auto database = DatabaseService::userDatabase();
    co_await database->quickMessagesDao().deleteEntity(std::move(message));
}

Task<> ChatRepository::deleteAllQuickMessages() {
    auto database = DatabaseService::userDatabase();
    co_await database->quickMessagesDao().deleteAll();
}

Task<> ChatRepository::replaceAllQuickMessages(std::vector<QuickMessageEntity> messages) {
    auto database = DatabaseService::userDatabase();
    // Left to a single DAO call: deleteAllQuickMessages followed by upsertQuickMessages would let
    // a reader in between see an empty list.
    co_await database->quickMessagesDao().replaceAll(std::move(messages));
}

} // namespace orvo
