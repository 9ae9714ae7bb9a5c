/*
 * Reads and writes the individuals table through SQL written out here. Whole records go through
 * the insertion and update adapters, while status changes and deletion run as raw statements
 * through the contact_dao helpers. Full-row reads share fromDbMap as their row mapper, and the
 * stream methods return live queries tied to the table name. The longer queries are joined from
 * common SQL fragments with fixed parameter numbers, so the order of the bound arguments must fit
 * the fragments: the search text or the group or role id has to be ?1.
 */
#include "database/user/individuals_dao.h"

#include "database/converters/column_converters.h"
#include "database/user/contact_dao_support.h"

namespace orvo {
namespace {

const QString kIndividualsTable = QStringLiteral("individuals");
// By first name, then last name, both without regard to ASCII case: a bare byte order
// would put "adam" after "Zoe" in every list that people read in this order.
const QString kNameOrder =
    QStringLiteral("   ORDER BY first_name COLLATE NOCASE, last_name COLLATE NOCASE ASC");
// The outer parentheses matter because this is appended after AND conditions: without them the OR
// would let a first-name match bypass the filters before it. Both halves read the same ?1, so the
// text is bound once. An empty text turns the pattern into '%%', which matches any name that is
// not NULL.
const QString kNameContains = QStringLiteral(
    "(last_name LIKE '%' || ?1 || '%' ESCAPE '\\' OR first_name LIKE '%' || ?1 || '%' ESCAPE '\\')");

ColumnValues writeIndividualsRow(const IndividualEntity& individual) {
    return individual.toDbMap();
}

// Builds the bound values in placeholder order: the fixed arguments in `head` first, then one
// integer per element. With a head of {text, 7} and two statuses, the statuses become the third
// and fourth parameters, which is why callers pass the head's size to listPlaceholders.
template <typename E> SqlArgs indexArgs(const std::vector<E>& values, SqlArgs head = {}) {
    for (E value : values) {
        head.emplace_back(static_cast<long long>(value));
    }
    return head;
}

// The members of a group or role: the id is an element of the stored list.
QString memberOf(const QString& column) {
    // Only the column name is spliced in by arg, so it must be a constant from this code, never
    // input; the id stays bound as ?1. For a stored [112, 7], id 7 matches and id 12 does not. A
    // NULL column yields no elements, hence no membership.
    return QStringLiteral("EXISTS (SELECT 1 FROM json_each(%1) WHERE json_each.value = ?1)").arg(column);
}

} // namespace

// The executor and listener are kept as members besides being handed to the adapters, because the
// contact_dao helpers take them directly. The update adapter finds its row by orvo_id, so that
// column must be present in the written map.
IndividualsDao::IndividualsDao(std::shared_ptr<DatabaseExecutor> executor,
                               std::shared_ptr<ChangeListener> changeListener)
    : m_executor(executor)
    , m_changeListener(changeListener)
    , m_queryAdapter(executor, changeListener)
    , m_insertion(executor, kIndividualsTable, &writeIndividualsRow, changeListener)
    , m_update(executor, kIndividualsTable, {QStringLiteral("orvo_id")}, &writeIndividualsRow,
               changeListener) {}

// REPLACE deletes the conflicting row and inserts a new one, so nothing of the old row is merged:
// a column that toDbMap left out would fall back to its default, not keep its stored value.
Task<std::int64_t> IndividualsDao::upsert(IndividualEntity individual) const {
    co_return co_await m_insertion.insert(std::move(individual), OnConflictStrategy::replace);
}

Task<> IndividualsDao::upsertAll(std::vector<IndividualEntity> individuals) const {
    co_await m_insertion.insertList(std::move(individuals), OnConflictStrategy::replace);
}

Task<std::int64_t> IndividualsDao::update(IndividualEntity individual) const {
    co_return co_await m_update.update(std::move(individual), OnConflictStrategy::replace);
}

// Matches on the status alone, across all individuals. The order of successive calls counts:
// moving 0 to 1 and then 1 to 2 also carries the rows of the first call on to 2.
Task<> IndividualsDao::setContactsActivityStatus(int current, int next) const {
    co_await contact_dao::write(
        m_executor, m_changeListener,
        Statement{
            QStringLiteral(
                "UPDATE individuals   SET contact_activity_status = ?2   WHERE contact_activity_status = ?1"),
            {current, next}});
}

// The status is the fixed head argument and keeps ?1 in each chunk; the ids fill the IN list
// between the two SQL pieces. Ids without a row change nothing.
Task<> IndividualsDao::setActivityStatus(std::vector<std::int64_t> orvoIds,
                                         ContactActivityStatus status) const {
    co_await contact_dao::writeChunked(
        m_executor, m_changeListener,
        QStringLiteral("UPDATE individuals   SET contact_activity_status = ?1   WHERE orvo_id IN ("),
        QStringLiteral(")"), {static_cast<long long>(status)}, std::move(orvoIds));
}

Task<std::int64_t> IndividualsDao::deleteById(std::int64_t orvoId) const {
    co_return co_await contact_dao::write(
        m_executor, m_changeListener,
        Statement{QStringLiteral("DELETE FROM individuals   WHERE orvo_id = ?1"),
                  {static_cast<long long>(orvoId)}});
}

// Common path of the list reads that need no chunks. The SQL and arguments are taken by value so
// that the coroutine owns them while it is suspended; references to a caller's temporaries could
// dangle.
Task<std::vector<IndividualEntity>> IndividualsDao::query(QString sql, SqlArgs args) const {
    co_return co_await m_queryAdapter.queryList<IndividualEntity>(
        std::move(sql), &IndividualEntity::fromDbMap, std::move(args));
}

Task<std::vector<IndividualEntity>> IndividualsDao::findAll() const {
    co_return co_await query(QStringLiteral("SELECT * FROM individuals") + kNameOrder, {});
}

Task<std::optional<IndividualEntity>> IndividualsDao::findById(std::int64_t orvoId) const {
    co_return co_await m_queryAdapter.query<IndividualEntity>(
        QStringLiteral("SELECT * FROM individuals   WHERE orvo_id = ?1"), &IndividualEntity::fromDbMap,
        {static_cast<long long>(orvoId)});
}

// Not a coroutine: it returns the live query itself. The table name passed beside the SQL ties the
// stream to the announcements of writes, so it has to be the name the adapters write under.
LiveQuery<std::optional<IndividualEntity>> IndividualsDao::streamById(std::int64_t orvoId) const {
    return m_queryAdapter.queryStream<IndividualEntity>(
        QStringLiteral("SELECT * FROM individuals   WHERE orvo_id = ?1"), kIndividualsTable, false,
        &IndividualEntity::fromDbMap, {static_cast<long long>(orvoId)});
}

// There is no ORDER BY, so callers must not expect name order or the order of the ids they passed.
// An id without a row is simply absent from the result.
Task<std::vector<IndividualEntity>> IndividualsDao::findByIds(std::vector<std::int64_t> orvoIds) const {
    co_return co_await contact_dao::readChunked<IndividualEntity>(
        m_executor, QStringLiteral("SELECT * FROM individuals   WHERE orvo_id IN ("), QStringLiteral(")"), {},
        std::move(orvoIds), &IndividualEntity::fromDbMap);
}

// Matches a piece of either number as stored text, without normalising: "4930" does not find "+49
// 30". The parentheses keep the status condition in force for both columns. Unlike the name
// searches, this does not filter on `service`.
Task<std::vector<IndividualEntity>> IndividualsDao::findAllByNumber(QString text) const {
    co_return co_await query(
        QStringLiteral(
            "SELECT * FROM individuals   WHERE contact_activity_status = 0   AND (     mobile_number "
            "LIKE '%' || ?1 || '%' ESCAPE '\\'     OR phone LIKE '%' || ?1 || '%' ESCAPE '\\'   )  ") +
            kNameOrder,
        {text});
}

Task<std::vector<IndividualEntity>> IndividualsDao::findAllByMobileNumber(QString text) const {
    co_return co_await query(
        QStringLiteral("SELECT * FROM individuals   WHERE mobile_number LIKE '%' || ?1 || "
                       "'%' ESCAPE '\\'   AND contact_activity_status = 0") +
            kNameOrder,
        {text});
}

// Rows with `service` set are included here, unlike in the name searches; only status 0 and the
// excluded ids limit the result.
LiveQuery<std::vector<IndividualEntity>>
IndividualsDao::streamAllButOrvoIds(std::vector<std::int64_t> orvoIds) const {
    // One JSON array parameter in place of one placeholder per id: a live query
    // cannot be split into chunks, and the list may be longer than SQLite allows.
    return m_queryAdapter.queryListStream<IndividualEntity>(
        QStringLiteral(
            "SELECT * FROM individuals   WHERE orvo_id NOT IN (SELECT value FROM json_each(?1))   AND "
            "contact_activity_status = 0") +
            kNameOrder,
        kIndividualsTable, false, &IndividualEntity::fromDbMap, {ListIntConverter::encode(orvoIds)});
}

// The shared name condition claims ?1 for the text, so the id array has to be ?2. An empty array
// matches nobody.
Task<std::vector<IndividualEntity>>
IndividualsDao::searchAllButDeletedWithinOrvoIds(QString text, std::vector<std::int64_t> orvoIds) const {
    // The ids as one JSON array parameter: one ordered query whatever the list's length.
    co_return co_await query(
        QStringLiteral(
            "SELECT * FROM individuals   WHERE contact_activity_status = 0   AND orvo_id IN (SELECT "
            "value FROM json_each(?2))   AND service = 0   AND ") +
            kNameContains + kNameOrder,
        {text, ListIntConverter::encode(orvoIds)});
}

Task<std::vector<IndividualEntity>> IndividualsDao::searchAllButDeletedAndOrvoId(QString text,
                                                                                 std::int64_t orvoId) const {
    co_return co_await query(
        QStringLiteral(
            "SELECT * FROM individuals   WHERE contact_activity_status = 0   AND orvo_id != ?2   AND "
            "service = 0   AND ") +
            kNameContains + kNameOrder,
        {text, static_cast<long long>(orvoId)});
}

Task<std::vector<IndividualEntity>>
IndividualsDao::searchAllInArchivedConversations(QString text, std::int64_t orvoId,
                                                 std::vector<ConversationStatus> statuses) const {
    // EXISTS rather than a join returns an individual once, however many conversations match. A
    // conversation counts when its contact is the individual or one of the individual's shared
    // groups: with groups [40], individual 5 is found through a conversation with 5 or with 40.
    // The wanted statuses come from the caller; nothing here fixes them to archived.
    const QString sql =
        QStringLiteral(
            "SELECT * FROM individuals   WHERE contact_activity_status = 0   AND orvo_id != ?2   AND "
            "service = 0   AND ") +
        kNameContains +
        QStringLiteral(
            "   AND EXISTS (     SELECT c.contact_orvo_id FROM conversations AS c     WHERE c.status IN (") +
        listPlaceholders(2, static_cast<int>(statuses.size())) +
        QStringLiteral(
            ")     AND (         EXISTS (SELECT 1 FROM json_each(individuals.shared_group_orvo_ids) "
            "WHERE json_each.value = c.contact_orvo_id)         OR         c.contact_orvo_id = "
            "individuals.orvo_id     )   )") +
        kNameOrder;
    // Order matches the placeholders: text ?1, excluded id ?2, then the statuses, in line with the
    // 2 passed to listPlaceholders.
    co_return co_await query(sql, indexArgs(statuses, {text, static_cast<long long>(orvoId)}));
}

Task<std::vector<IndividualEntity>>
IndividualsDao::findAllButOrvoId(std::int64_t orvoId, std::vector<ContactActivityStatus> statuses) const {
    co_return co_await query(QStringLiteral("SELECT * FROM individuals   WHERE orvo_id != ?1   AND "
                                            "contact_activity_status IN (") +
                                 listPlaceholders(1, static_cast<int>(statuses.size())) +
                                 QStringLiteral(")   AND service = 0") + kNameOrder,
                             indexArgs(statuses, {static_cast<long long>(orvoId)}));
}

// Repeats the conditions of findAllButOrvoId and adds the origin check, so a change to one filter
// belongs in the other too. The ids come in no particular order.
Task<std::vector<std::int64_t>>
IndividualsDao::findIdsWithOriginButOrvoId(std::int64_t orvoId,
                                           std::vector<ContactActivityStatus> statuses) const {
    co_return co_await m_queryAdapter.queryList<std::int64_t>(
        QStringLiteral(
            "SELECT orvo_id FROM individuals   WHERE orvo_id != ?1   AND contact_activity_status IN (") +
            listPlaceholders(1, static_cast<int>(statuses.size())) +
            QStringLiteral(")   AND service = 0   AND origin IS NOT NULL"),
        [](const SqlRow& row) { return row.integer(QStringLiteral("orvo_id")); },
        indexArgs(statuses, {static_cast<long long>(orvoId)}));
}

// The group id must lead the arguments because memberOf compares with ?1; the statuses follow it.
Task<std::vector<IndividualEntity>>
IndividualsDao::findAllByGroupOrvoId(std::int64_t groupOrvoId,
                                     std::vector<ContactActivityStatus> statuses) const {
    co_return co_await query(QStringLiteral("SELECT * FROM individuals   WHERE ") +
                                 memberOf(QStringLiteral("shared_group_orvo_ids")) +
                                 QStringLiteral("   AND contact_activity_status IN (") +
                                 listPlaceholders(1, static_cast<int>(statuses.size())) +
                                 QStringLiteral(")   AND service = 0") + kNameOrder,
                             indexArgs(statuses, {static_cast<long long>(groupOrvoId)}));
}

// Same query shape as findAllByGroupOrvoId, but membership is looked up in the stored role list.
Task<std::vector<IndividualEntity>>
IndividualsDao::findAllByRoleOrvoId(std::int64_t roleOrvoId,
                                    std::vector<ContactActivityStatus> statuses) const {
    co_return co_await query(QStringLiteral("SELECT * FROM individuals   WHERE ") +
                                 memberOf(QStringLiteral("shared_role_orvo_ids")) +
                                 QStringLiteral("   AND contact_activity_status IN (") +
                                 listPlaceholders(1, static_cast<int>(statuses.size())) +
                                 QStringLiteral(")   AND service = 0") + kNameOrder,
                             indexArgs(statuses, {static_cast<long long>(roleOrvoId)}));
}

} // namespace orvo
