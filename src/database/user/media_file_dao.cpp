/*
 * Stores media file records in SQLite and reads them back once, or as live queries that run again
 * when the table is announced. Entities become column maps on the way in, and rows become entities
 * through readMediaFileRow on the way out. Whole-record writes go through the insertion and update
 * adapters, while updateColumns builds its own statement and so must announce the table itself.
 * The four search streams share one SELECT in searchStream and differ only in the tail they
 * append. Parameters are numbered by position, so the order in which arguments are pushed must
 * match the SQL text.
 */
#include "database/user/media_file_dao.h"

namespace orvo {
namespace {

// Writers announce this name and live queries watch it, so both sides must use the same constant.
// The SELECT and UPDATE texts spell the table out and have to be changed along with it.
const QString kMediaFileTable = QStringLiteral("media_files");

MediaFileEntity readMediaFileRow(const SqlRow& row) {
    return MediaFileEntity::fromDbMap(row);
}

ColumnValues writeMediaFileRow(const MediaFileEntity& file) {
    return file.toDbMap();
}

// Appends one integer per status, in list order. The fixed arguments must already be in args,
// because a value's position decides which numbered placeholder it fills.
void bindMediaFileStatuses(SqlArgs& args, const QList<MediaFileStatus>& statuses) {
    for (MediaFileStatus status : statuses) {
        args.emplace_back(static_cast<long long>(status));
    }
}

} // namespace

// Both pointers are copied into each adapter; moving one in an early initialiser would leave the
// later ones with null. The update adapter takes "id" as its key column.
MediaFileDao::MediaFileDao(std::shared_ptr<DatabaseExecutor> executor,
                           std::shared_ptr<ChangeListener> changeListener)
    : m_executor(executor)
    , m_changeListener(changeListener)
    , m_queryAdapter(executor, changeListener)
    , m_insertion(executor, kMediaFileTable, &writeMediaFileRow, changeListener)
    , m_update(executor, kMediaFileTable, {QStringLiteral("id")}, &writeMediaFileRow, changeListener) {}

Task<std::int64_t> MediaFileDao::insert(MediaFileEntity file) const {
    co_return co_await m_insertion.insert(std::move(file), OnConflictStrategy::fail);
}

// REPLACE deletes the conflicting row and inserts a fresh one, so the entity must carry every
// value worth keeping.
Task<std::int64_t> MediaFileDao::upsert(MediaFileEntity file) const {
    co_return co_await m_insertion.insert(std::move(file), OnConflictStrategy::replace);
}

// Writes the entity's whole column map, so a record loaded earlier can overwrite columns changed
// since. Use updateColumns to touch only some of them.
Task<> MediaFileDao::update(MediaFileEntity file) const {
    co_await m_update.update(std::move(file), OnConflictStrategy::fail);
}

Task<> MediaFileDao::updateList(std::vector<MediaFileEntity> files) const {
    co_await m_update.updateList(std::move(files), OnConflictStrategy::fail);
}

// Builds the SET list from the map. For id 7 with the columns status and url the text is "SET
// `status` = ?, `url` = ? WHERE id = ?" and the arguments are the two values, then 7. The result
// is the executor's count of changed rows: 0 when no row has the id, or when unlessDeleted held
// the write back.
Task<std::int64_t> MediaFileDao::updateColumns(std::int64_t id, ColumnValues columns,
                                               bool unlessDeleted) const {
    // With no columns the statement would read "SET  WHERE", which is a syntax error.
    if (columns.empty()) {
        co_return 0;
    }
    // The column names are the record's own (toDbMap), never outside text.
    QStringList sets;
    SqlArgs args;
    // Name and value are added in the same pass, so the nth "?" meets the nth value.
    for (auto& [column, value] : columns) {
        sets << QLatin1Char('`') + column + QStringLiteral("` = ?");
        args.push_back(std::move(value));
    }
    // The id goes last because its "?" stands after those of the SET list.
    args.emplace_back(static_cast<long long>(id));
    QString sql = QStringLiteral("UPDATE OR FAIL media_files SET ") + sets.join(QStringLiteral(", ")) +
                  QStringLiteral(" WHERE id = ?");
    // Testing the status inside the UPDATE leaves no gap between check and write in which another
    // writer could mark the file deleted. The enum number goes into the text, so the argument list
    // stays the same.
    if (unlessDeleted) {
        sql += QStringLiteral(" AND status != %1").arg(static_cast<int>(MediaFileStatus::deleted));
    }
    const std::int64_t changed = co_await m_executor->rawUpdate(std::move(sql), std::move(args));
    // This write bypasses the update adapter, so the announcement is made by hand, and only after
    // a real change, to spare the live queries a needless run.
    if (changed > 0) {
        m_executor->announce(m_changeListener, kMediaFileTable);
    }
    co_return changed;
}

Task<std::optional<MediaFileEntity>> MediaFileDao::findById(std::int64_t id) const {
    // std::int64_t is long on some platforms and long long on others; the cast hands over the same
    // integer type on each of them.
    co_return co_await m_queryAdapter.query<MediaFileEntity>(
        QStringLiteral("SELECT * FROM media_files   WHERE id = ?1"), &readMediaFileRow,
        {static_cast<long long>(id)});
}

Task<std::vector<MediaFileEntity>> MediaFileDao::findAllByUrl(QString url) const {
    co_return co_await m_queryAdapter.queryList<MediaFileEntity>(
        QStringLiteral("SELECT * FROM media_files   WHERE url = ?1   ORDER BY id"), &readMediaFileRow,
        {std::move(url)});
}

LiveQuery<std::optional<MediaFileEntity>> MediaFileDao::streamById(std::int64_t id) const {
    return m_queryAdapter.queryStream<MediaFileEntity>(
        QStringLiteral("SELECT * FROM media_files   WHERE id = ?1"), kMediaFileTable, false,
        &readMediaFileRow, {static_cast<long long>(id)});
}

// Numbers the parameters as ?1 name, ?2 type, ?3 signed, ?4 starred, ?5 limit, with the statuses
// from ?6 on, so two statuses take ?6 and ?7. The tail must begin with the ")" that closes the IN
// list and may refer to ?5. The type is matched with LIKE, so the filter can be a pattern as well
// as an exact value. Starred rows pass either way, and ?4 = 0 lets the unstarred ones in too,
// whereas is_signed must equal ?3.
LiveQuery<std::vector<MediaFileEntity>> MediaFileDao::searchStream(const MediaFileSearch& search,
                                                                   const char* tail) const {
    SqlArgs args{search.search, search.typeFilter, search.signedOnly, search.starredOnly,
                 static_cast<long long>(search.limit)};
    // Has to follow the five fixed values, matching the offset 5 given to listPlaceholders.
    bindMediaFileStatuses(args, search.statuses);
    const QString sql =
        QStringLiteral(
            "SELECT * FROM media_files   WHERE media_type LIKE ?2   AND is_hidden_by_retention = 0   "
            "AND is_signed = ?3   AND (is_starred = 1 OR is_starred = ?4)   AND file_name LIKE '%' || "
            "?1 || '%'   AND status IN (") +
        listPlaceholders(5, static_cast<int>(search.statuses.size())) + QString::fromLatin1(tail);
    // A file list may run to thousands of files: its rows become files on the worker pool.
    return m_queryAdapter.queryListStream<MediaFileEntity>(sql, kMediaFileTable, false, &readMediaFileRow,
                                                           std::move(args), QueryAdapter::RowMapping::pooled);
}

// The statuses passed in are the ones kept, since the shared text uses IN, unlike the NOT IN of
// findAllByMediaType. LIMIT applies after sorting, so the newest rows survive the cut.
LiveQuery<std::vector<MediaFileEntity>>
MediaFileDao::streamAllBySearchOrderTimestampButStatus(MediaFileSearch search) const {
    return searchStream(search, ")   ORDER BY timestamp DESC   LIMIT ?5");
}

// NOCASE folds ASCII letters only, so "B" sorts beside "b" but accented capitals stay apart from
// their small forms.
LiveQuery<std::vector<MediaFileEntity>>
MediaFileDao::streamAllBySearchOrderFileNameButStatus(MediaFileSearch search) const {
    return searchStream(search, ")   ORDER BY file_name COLLATE NOCASE ASC   LIMIT ?5");
}

// Smallest first, so the limit drops the largest files.
LiveQuery<std::vector<MediaFileEntity>>
MediaFileDao::streamAllBySearchOrderSizeButStatus(MediaFileSearch search) const {
    return searchStream(search, ")   ORDER BY size ASC   LIMIT ?5");
}

// Files with the same extension come in no fixed order among themselves.
LiveQuery<std::vector<MediaFileEntity>>
MediaFileDao::streamAllBySearchOrderFileExtButStatus(MediaFileSearch search) const {
    return searchStream(search, ")   ORDER BY file_ext COLLATE NOCASE ASC   LIMIT ?5");
}

// The type is ?1 and the excluded statuses follow, so two of them take ?2 and ?3; hence the offset
// 1.
Task<std::vector<MediaFileEntity>> MediaFileDao::findAllByMediaType(MediaFileType type,
                                                                    QList<MediaFileStatus> statuses) const {
    SqlArgs args{static_cast<long long>(type)};
    bindMediaFileStatuses(args, statuses);
    co_return co_await m_queryAdapter.queryList<MediaFileEntity>(
        QStringLiteral(
            "SELECT * FROM media_files   WHERE media_type = ?1   AND is_hidden_by_retention = 0   AND "
            "status NOT IN (") +
            listPlaceholders(1, static_cast<int>(statuses.size())) +
            QStringLiteral(")   ORDER BY timestamp DESC"),
        &readMediaFileRow, std::move(args));
}

// The cutoff is bound as milliseconds since the epoch, the unit the timestamp column must hold for
// the comparison to mean anything.
Task<std::vector<MediaFileEntity>>
MediaFileDao::findAllOlderThanRetentionButStatuses(QDateTime time, QList<MediaFileStatus> statuses) const {
    SqlArgs args{static_cast<long long>(time.toMSecsSinceEpoch())};
    bindMediaFileStatuses(args, statuses);
    co_return co_await m_queryAdapter.queryList<MediaFileEntity>(
        QStringLiteral("SELECT * FROM media_files   WHERE timestamp < ?1   AND status NOT IN (") +
            listPlaceholders(1, static_cast<int>(statuses.size())) +
            QStringLiteral(")   AND is_hidden_by_retention = 0"),
        &readMediaFileRow, std::move(args));
}

// Mirrors the strict "<" of the query above: a row stamped exactly at the cutoff is returned by
// neither.
Task<std::vector<MediaFileEntity>> MediaFileDao::findHiddenNewerThanRetention(QDateTime time) const {
    co_return co_await m_queryAdapter.queryList<MediaFileEntity>(
        QStringLiteral("SELECT * FROM media_files   WHERE timestamp > ?1   AND is_hidden_by_retention = 1"),
        &readMediaFileRow, {static_cast<long long>(time.toMSecsSinceEpoch())});
}

} // namespace orvo
