/*
 * Reads, searches, streams and updates conversations. Plain records come mostly from the
 * conversations table, while lists and searches use conversation_view, where many queries also
 * filter on status and on is_hidden_by_retention. Writes go through the adapters or through
 * hand-built statements; the latter announce the table themselves, and only when rows changed, so
 * that live queries run again. Search text is placed inside a LIKE pattern with backslash as the
 * escape character, so callers must pass it already escaped. A read-modify-write belongs in
 * safeConversationUpdate, which does both steps in one transaction.
 */
#include "database/user/conversation_dao.h"

#include "database/dao/id_chunks.h"
#include "foundation/errors/argument_error.h"

#include <algorithm>

namespace orvo {
namespace {

const QString kConversationTable = QStringLiteral("conversations");
// Live queries of the view are registered under this name with the view flag set, whereas writes
// here announce the table's name.
const QString kView = QStringLiteral("conversation_view");

ColumnValues writeConversationRow(const ConversationEntity& conversation) {
    return conversation.toDbMap();
}

SqlArgs textArgs(const QStringList& values) {
    SqlArgs args;
    for (const QString& value : values) {
        args.emplace_back(value);
    }
    return args;
}

// Numbers from ?1 and adds the closing bracket, so the SQL before it must end with an open one and
// bind nothing ahead of the list.
QString inList(const QStringList& values) {
    return listPlaceholders(0, static_cast<int>(values.size())) + QLatin1Char(')');
}

// "<a> <b>" or "<b> <a>" contains ?1; a NULL part counts as empty text.
QString nameMatches(const QString& first, const QString& last) {
    // Without IFNULL one missing part would turn the whole concatenation into NULL, and a contact
    // with only a first name could never match.
    const QString forward = QStringLiteral("(IFNULL(%1, '') || ' ' || IFNULL(%2, ''))").arg(first, last);
    // With first name "Red" and last name "Oak", the text "oak r" is found here in "Oak Red" but
    // not in the forward "Red Oak".
    const QString reverse = QStringLiteral("(IFNULL(%2, '') || ' ' || IFNULL(%1, ''))").arg(first, last);
    return QStringLiteral("(%1 LIKE '%' || ?1 || '%' ESCAPE '\\' OR %2 LIKE '%' || ?1 || '%' ESCAPE '\\')")
        .arg(forward, reverse);
}

// The condition is bracketed because callers pass ORs, which would otherwise bind more loosely
// than the AND with the name. It may refer to `cv` of the enclosing query as well as to `i`.
QString someIndividual(const QString& condition) {
    return QStringLiteral("EXISTS (SELECT 1 FROM individuals i WHERE (%1) AND %2)")
        .arg(condition, nameMatches(QStringLiteral("i.first_name"), QStringLiteral("i.last_name")));
}

// The JSON id list `list` holds `id` exactly (so 12 is not found in [112]). The LIKE only
// spares parsing the lists that cannot hold it.
QString holdsId(const QString& list, const QString& id) {
    // For the list [112] and the id 12 the LIKE passes, but json_each yields only 112, so the
    // result is false. A NULL list holds nothing.
    return QStringLiteral("(%1 LIKE '%' || %2 || '%' AND EXISTS (SELECT 1 FROM json_each(%1) WHERE "
                          "json_each.value = %2))")
        .arg(list, id);
}

// Binds ?1 as the text, ?2 as the status and ?3 as the member switch. A conversation matches by
// its contact's own name or, when ?3 is 1, by the name of an individual tied to it. How that tie
// is found depends on contact_type: 2 looks for the contact in the individual's group or role
// list, 3 and 4 look for the individual in c_members, and 5 uses the role list alone.
QString contactNameSearchSql() {
    const QString contact = QStringLiteral("cv.contact_orvo_id");
    const QString memberMatch =
        QStringLiteral("(cv.contact_type = 2 AND ") +
        someIndividual(holdsId(QStringLiteral("i.shared_group_orvo_ids"), contact) + QStringLiteral(" OR ") +
                       holdsId(QStringLiteral("i.shared_role_orvo_ids"), contact)) +
        QStringLiteral(") OR (cv.contact_type IN (3, 4) AND ") +
        someIndividual(holdsId(QStringLiteral("cv.c_members"), QStringLiteral("i.orvo_id"))) +
        QStringLiteral(") OR (cv.contact_type = 5 AND ") +
        someIndividual(holdsId(QStringLiteral("i.shared_role_orvo_ids"), contact)) + QStringLiteral(")");
    // The member branches are joined by ORs, so they need their own brackets under "?3 = 1 AND";
    // without them the switch would govern only the first branch.
    return QStringLiteral("SELECT cv.* FROM conversation_view cv   WHERE cv.status = ?2   AND "
                          "cv.is_hidden_by_retention = 0   AND (") +
           nameMatches(QStringLiteral("cv.c_first_name"), QStringLiteral("cv.c_last_name")) +
           QStringLiteral(" OR (?3 = 1 AND (") + memberMatch +
           QStringLiteral(")))   ORDER BY cv.last_updated_at DESC");
}

} // namespace

// The query adapter gets the listener too, because it also serves live queries. Updates match
// their row by id.
ConversationDao::ConversationDao(std::shared_ptr<DatabaseExecutor> executor,
                                 std::shared_ptr<ChangeListener> changeListener)
    : m_executor(executor)
    , m_changeListener(changeListener)
    , m_queryAdapter(executor, changeListener)
    , m_insertion(executor, kConversationTable, &writeConversationRow, changeListener)
    , m_update(executor, kConversationTable, {QStringLiteral("id")}, &writeConversationRow, changeListener) {}

// Finds the conversation whatever its status, including one hidden by retention.
Task<std::optional<ConversationEntity>> ConversationDao::findByUuid(QString uuid) const {
    co_return co_await m_queryAdapter.query<ConversationEntity>(
        QStringLiteral("SELECT * FROM conversations   WHERE uuid = ?1"), &ConversationEntity::fromDbMap,
        {uuid});
}

Task<std::vector<ConversationView>> ConversationDao::findAllByOrvoId(std::int64_t contactOrvoId) const {
    co_return co_await m_queryAdapter.queryList<ConversationView>(
        QStringLiteral("SELECT * FROM conversation_view   WHERE contact_orvo_id = ?1   AND status = 0   AND "
                       "is_hidden_by_retention = 0   ORDER BY last_updated_at DESC"),
        &ConversationView::fromDbMap, {static_cast<long long>(contactOrvoId)});
}

// Uuids without a row are simply absent, and the rows need not follow the order of `uuids`.
Task<std::vector<ConversationEntity>> ConversationDao::findAllByUuids(QStringList uuids) const {
    co_return co_await queryInChunks<ConversationEntity>(
        m_executor, std::move(uuids), [this](QStringList chunk) {
            return m_queryAdapter.queryList<ConversationEntity>(
                QStringLiteral("SELECT * FROM conversations   WHERE uuid IN (") + inList(chunk),
                &ConversationEntity::fromDbMap, textArgs(chunk));
        });
}

LiveQuery<std::vector<ConversationView>>
ConversationDao::streamConversationViewsByUuid(QStringList uuids) const {
    // Re-run on every announcement, as a query of a view; a list longer than one chunk
    // is read in chunks and put back into the view's order, latest first.
    const QueryAdapter adapter = m_queryAdapter;
    // The adapter and the executor are copied into the live query instead of capturing `this`, so
    // the query can outlive this object.
    const std::shared_ptr<DatabaseExecutor> executor = m_executor;
    return LiveQuery<std::vector<ConversationView>>(
        m_changeListener, [](const QString&) { return true; },
        [adapter, executor, uuids]() -> Task<std::vector<ConversationView>> {
            std::vector<ConversationView> views =
                co_await queryInChunks<ConversationView>(executor, uuids, [&adapter](QStringList chunk) {
                    return adapter.queryList<ConversationView>(
                        QStringLiteral("SELECT * FROM conversation_view   WHERE uuid IN (") + inList(chunk),
                        &ConversationView::fromDbMap, textArgs(chunk));
                });
            // Chunks are ordered only within themselves: times 9, 4 from one and 7, 2 from the
            // next arrive as 9, 4, 7, 2 and are sorted to 9, 7, 4, 2. Equal times keep the order
            // in which they were read.
            if (static_cast<std::size_t>(uuids.size()) > kIdChunkSize) {
                std::stable_sort(views.begin(), views.end(), [](const auto& a, const auto& b) {
                    return a.lastUpdatedAt > b.lastUpdatedAt;
                });
            }
            co_return views;
        });
}

// The rows come from the view but are mapped to the plain entity, so the view must keep supplying
// the columns that entity reads. A NULL subject never matches.
Task<std::vector<ConversationEntity>>
ConversationDao::searchAllBySubjectOrvoId(QString text, std::int64_t contactOrvoId) const {
    co_return co_await m_queryAdapter.queryList<ConversationEntity>(
        QStringLiteral("SELECT * FROM conversation_view   WHERE contact_orvo_id = ?2   AND "
                       "is_hidden_by_retention = 0   AND subject LIKE '%' || ?1 || '%' ESCAPE '\\'   AND "
                       "status = 0   ORDER BY last_updated_at DESC"),
        &ConversationEntity::fromDbMap, {text, static_cast<long long>(contactOrvoId)});
}

Task<std::vector<ConversationEntity>> ConversationDao::searchAllBySubject(QString text,
                                                                          ConversationStatus status) const {
    co_return co_await m_queryAdapter.queryList<ConversationEntity>(
        QStringLiteral(
            "SELECT * FROM conversation_view   WHERE status = ?2   AND is_hidden_by_retention = 0   "
            "AND subject LIKE '%' || ?1 || '%' ESCAPE '\\'   ORDER BY last_updated_at DESC"),
        &ConversationEntity::fromDbMap, {text, static_cast<long long>(status)});
}

LiveQuery<std::vector<ConversationView>> ConversationDao::streamArchivedOrderByLastUpdated() const {
    return m_queryAdapter.queryListStream<ConversationView>(
        QStringLiteral(
            "SELECT * FROM conversation_view   WHERE status = 1   AND is_hidden_by_retention = 0   "
            "ORDER BY last_updated_at DESC"),
        kView, true, &ConversationView::fromDbMap);
}

// Unlike the other lists of the view, this one keeps conversations hidden by retention and sets no
// order. The statuses are written as numbers, so renumbering ConversationStatus would change what
// is found.
Task<std::vector<ConversationView>> ConversationDao::findAllExceptDeleted() const {
    co_return co_await m_queryAdapter.queryList<ConversationView>(
        QStringLiteral("SELECT * FROM conversation_view   WHERE status in (0, 1)"),
        &ConversationView::fromDbMap);
}

// Watches the table rather than the view, so it follows changes announced for conversations.
LiveQuery<std::optional<ConversationEntity>> ConversationDao::streamConversationByUuid(QString uuid) const {
    return m_queryAdapter.queryStream<ConversationEntity>(
        QStringLiteral("SELECT * FROM conversations   WHERE uuid = ?1"), kConversationTable, false,
        &ConversationEntity::fromDbMap, {uuid});
}

Task<std::optional<ConversationView>> ConversationDao::findContactViewByUuid(QString uuid) const {
    co_return co_await m_queryAdapter.query<ConversationView>(
        QStringLiteral("SELECT * FROM conversation_view   WHERE uuid = ?1"), &ConversationView::fromDbMap,
        {uuid});
}

Task<std::vector<ConversationView>>
ConversationDao::searchAllByContactName(QString text, ConversationStatus status, bool includeMembers) const {
    co_return co_await m_queryAdapter.queryList<ConversationView>(
        contactNameSearchSql(), &ConversationView::fromDbMap,
        {text, static_cast<long long>(status), static_cast<long long>(includeMembers ? 1 : 0)});
}

// A conflict with a stored row is an error here, whereas upsert replaces that row.
Task<std::int64_t> ConversationDao::insert(ConversationEntity conversation) const {
    co_return co_await m_insertion.insert(std::move(conversation), OnConflictStrategy::fail);
}

// SQLite's REPLACE deletes the conflicting row before inserting, so pass the stored id when the
// conversation must keep it.
Task<std::int64_t> ConversationDao::upsert(ConversationEntity conversation) const {
    co_return co_await m_insertion.insert(std::move(conversation), OnConflictStrategy::replace);
}

Task<> ConversationDao::update(ConversationEntity conversation) const {
    co_await m_update.update(std::move(conversation), OnConflictStrategy::fail);
}

// Writes only the columns in which `after` differs from `before`, so changes made meanwhile to
// other columns survive. If just is_muted went from 0 to 1 on id 42, the statement sets that one
// column and binds 1, then 42. `before` is not checked against the stored row. The result is 0
// when nothing differs or no row has the id.
Task<std::int64_t> ConversationDao::updateChangedColumns(ConversationEntity before,
                                                         ConversationEntity after) const {
    if (!after.id) {
        throw ArgumentError(QStringLiteral("The conversation to update has no id"));
    }
    const ColumnValues old = writeConversationRow(before);
    QStringList sets;
    Statement statement;
    for (const auto& [column, value] : writeConversationRow(after)) {
        // The id selects the row and is never changed.
        if (column == QLatin1String("id")) {
            continue;
        }
        const auto was =
            std::find_if(old.begin(), old.end(), [&](const auto& c) { return c.first == column; });
        // A column that `before` lacks counts as changed.
        if (was != old.end() && was->second == value) {
            continue;
        }
        // Column names come from the entity's own row, never from outside.
        sets << QLatin1Char('"') + column + QStringLiteral("\" = ?");
        // The placeholders carry no numbers, so values must be pushed in the order of `sets`, with
        // the id last.
        statement.args.push_back(value);
    }
    // An UPDATE with an empty SET list is not valid SQL; nothing is run or announced.
    if (sets.isEmpty()) {
        co_return 0;
    }
    statement.args.emplace_back(static_cast<long long>(*after.id));
    statement.sql = QStringLiteral("UPDATE conversations SET ") + sets.join(QStringLiteral(", ")) +
                    QStringLiteral(" WHERE id = ?");
    const StatementResult result = co_await m_executor->run(std::move(statement));
    if (result.changes > 0 && m_changeListener) {
        m_executor->announce(m_changeListener, kConversationTable);
    }
    co_return result.changes;
}

Task<> ConversationDao::upsertList(std::vector<ConversationEntity> conversations) const {
    co_await m_insertion.insertList(std::move(conversations), OnConflictStrategy::replace);
}

// Applies muted, starred and archived flags by uuid, an absent flag leaving its column alone. A
// deleted conversation keeps its status whatever the archived flag says; otherwise true makes it
// archived and false active. Returns the number of rows matched.
Task<std::int64_t> ConversationDao::updateStatusesList(QList<ConversationStatusesUpdate> updates) const {
    // Enumeration indices only go into the text; every value is bound.
    const QString sql =
        QStringLiteral("UPDATE conversations SET is_muted = COALESCE(?2, is_muted), is_starred = "
                       "COALESCE(?3, is_starred), status = CASE WHEN status = %1 OR ?4 IS NULL THEN status "
                       "WHEN ?4 = 1 THEN %2 ELSE %3 END WHERE uuid = ?1")
            .arg(static_cast<int>(ConversationStatus::deleted))
            .arg(static_cast<int>(ConversationStatus::archived))
            .arg(static_cast<int>(ConversationStatus::active));
    // An absent flag is bound as NULL, which COALESCE and the "IS NULL" test take as "keep the
    // stored value".
    auto flag = [](const std::optional<bool>& value) {
        return value ? SqlValue(*value ? 1 : 0) : SqlValue();
    };
    std::vector<Statement> statements;
    QStringList seen;
    for (const ConversationStatusesUpdate& update : updates) {
        if (seen.contains(update.uuid)) {
            continue; // the first update of a uuid counts
        }
        seen << update.uuid;
        statements.push_back(
            {sql, {update.uuid, flag(update.muted), flag(update.starred), flag(update.archived)}});
    }
    if (statements.empty()) {
        co_return 0;
    }
    const std::vector<StatementResult> results = co_await m_executor->batch(std::move(statements));
    std::int64_t matched = 0;
    for (const StatementResult& result : results) {
        // SQLite counts each row the WHERE selects, even if its values stay the same, so an update
        // that alters nothing still adds 1 and leads to an announcement.
        matched += result.changes;
    }
    if (matched > 0 && m_changeListener) {
        m_executor->announce(m_changeListener, kConversationTable);
    }
    co_return matched;
}

Task<ConversationEntity> ConversationDao::safeConversationUpdate(QString uuid, Transform transform) const {
    // Inside a transaction this joins it; otherwise the read and the write get their own.
    std::optional<ConversationEntity> updated;
    // The DAO below needs the same listener, so that its write announces the table as one made
    // from here would.
    std::shared_ptr<ChangeListener> listener = m_changeListener;
    co_await m_executor->transaction(
        [&updated, listener, uuid, transform](DatabaseExecutor& transaction) -> Task<> {
            // Built on the transaction's executor so that both the read and the write run inside
            // the transaction.
            const ConversationDao dao(transaction.shared_from_this(), listener);
            updated = co_await dao.applyTransform(uuid, transform);
        });
    // Filled whenever this is reached: applyTransform either returns a record or throws, and a
    // missing conversation ends in that exception.
    co_return std::move(*updated);
}

// Reads, transforms and writes back the whole record, so it relies on the caller's transaction to
// keep other writes from falling in between.
Task<ConversationEntity> ConversationDao::applyTransform(QString uuid, Transform transform) const {
    std::optional<ConversationEntity> stored = co_await findByUuid(uuid);
    if (!stored) {
        throw ConversationNotFoundError(uuid);
    }
    // The transform must leave the id as it is, because the update finds its row by it. The result
    // returned is this record, not one read back.
    ConversationEntity updated = transform(*stored);
    co_await update(updated);
    co_return updated;
}

} // namespace orvo
