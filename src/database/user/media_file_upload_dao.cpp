/*
 * Keeps upload records and the log of their statuses in two tables, with one data-access class for
 * each. Entities are written through adapters as column maps, and a log entry points to its upload
 * by upload_id. Filters over enum lists turn the values into numbers with indices and generate as
 * many placeholders. Uploads can be watched live, while log entries are read only on request.
 */
#include "database/user/media_file_upload_dao.h"

namespace orvo {
namespace {

// Shared by the adapters that announce the table and the live list that watches it; the two must
// agree for streamAll to refresh.
const QString kUploads = QStringLiteral("media_file_uploads");

MediaFileUploadEntity readUpload(const SqlRow& row) {
    return MediaFileUploadEntity::fromDbMap(row);
}

ColumnValues writeUpload(const MediaFileUploadEntity& upload) {
    return upload.toDbMap();
}

MediaFileUploadStatusLogEntity readLog(const SqlRow& row) {
    return MediaFileUploadStatusLogEntity::fromDbMap(row);
}

ColumnValues writeLog(const MediaFileUploadStatusLogEntity& entry) {
    return entry.toDbMap();
}

// Turns an enum list into integer arguments in list order. The columns are compared with these
// numbers, so renumbering an enumerator would change which stored rows match. The result holds
// nothing but the list, which is why its users pass offset 0 to listPlaceholders.
template <typename E> SqlArgs indices(const QList<E>& values) {
    SqlArgs args;
    for (E value : values) {
        args.emplace_back(static_cast<long long>(value));
    }
    return args;
}

} // namespace

// Deletion is keyed on "id", although the adapter receives the same full row writer as the
// insertion.
MediaFileUploadDao::MediaFileUploadDao(std::shared_ptr<DatabaseExecutor> executor,
                                       std::shared_ptr<ChangeListener> changeListener)
    : m_queryAdapter(executor, changeListener)
    , m_insertion(executor, kUploads, &writeUpload, changeListener)
    , m_deletion(executor, kUploads, {QStringLiteral("id")}, &writeUpload, changeListener) {}

// A conflicting row is removed and written anew, so fields left unset in the entity do not keep
// their stored values.
Task<std::int64_t> MediaFileUploadDao::upsert(MediaFileUploadEntity upload) const {
    co_return co_await m_insertion.insert(std::move(upload), OnConflictStrategy::replace);
}

// The row is picked by the entity's id, so the other fields need not match what is stored. This
// call issues no delete for the status log; deleteAllByUploadId does that.
Task<> MediaFileUploadDao::deleteEntity(MediaFileUploadEntity upload) const {
    co_await m_deletion.remove(std::move(upload));
}

// For two statuses numbered 0 and 2 the arguments are 0 and 2, bound from ?1 on.
Task<std::vector<MediaFileUploadEntity>>
MediaFileUploadDao::findAllWithStatuses(QList<MediaFileUploadStatus> statuses) const {
    co_return co_await m_queryAdapter.queryList<MediaFileUploadEntity>(
        QStringLiteral("SELECT * FROM media_file_uploads   WHERE status IN (") +
            listPlaceholders(0, static_cast<int>(statuses.size())) + QLatin1Char(')'),
        &readUpload, indices(statuses));
}

// Filters by share type alone, so uploads in any status appear in the list.
LiveQuery<std::vector<MediaFileUploadEntity>>
MediaFileUploadDao::streamAll(QList<MediaFileUploadShareType> shareTypes) const {
    return m_queryAdapter.queryListStream<MediaFileUploadEntity>(
        QStringLiteral("SELECT * FROM media_file_uploads   WHERE share_type IN (") +
            listPlaceholders(0, static_cast<int>(shareTypes.size())) + QLatin1Char(')'),
        kUploads, false, &readUpload, indices(shareTypes));
}

// One media file can have several uploads; this returns them all, findMediaFileId just one.
Task<std::vector<MediaFileUploadEntity>>
MediaFileUploadDao::findAllByMediaFileId(std::int64_t mediaFileId) const {
    co_return co_await m_queryAdapter.queryList<MediaFileUploadEntity>(
        QStringLiteral("SELECT * FROM media_file_uploads   WHERE media_file_id = ?1"), &readUpload,
        {static_cast<long long>(mediaFileId)});
}

// Returns a whole upload record, not an id. With LIMIT 1 and no ORDER BY, which of several uploads
// comes back is not defined, so callers must not take it for the newest.
Task<std::optional<MediaFileUploadEntity>>
MediaFileUploadDao::findMediaFileId(std::int64_t mediaFileId) const {
    co_return co_await m_queryAdapter.query<MediaFileUploadEntity>(
        QStringLiteral("SELECT * FROM media_file_uploads   WHERE media_file_id = ?1   LIMIT 1"), &readUpload,
        {static_cast<long long>(mediaFileId)});
}

// Searches by content rather than by file id, so the result may span uploads of different media
// files.
Task<std::vector<MediaFileUploadEntity>>
MediaFileUploadDao::findAllByMediaFileChecksum(QString checksum) const {
    co_return co_await m_queryAdapter.queryList<MediaFileUploadEntity>(
        QStringLiteral("SELECT * FROM media_file_uploads   WHERE checksum = ?1"), &readUpload,
        {std::move(checksum)});
}

Task<std::optional<MediaFileUploadEntity>> MediaFileUploadDao::findByUploadUuid(QString uploadUuid) const {
    co_return co_await m_queryAdapter.query<MediaFileUploadEntity>(
        QStringLiteral("SELECT * FROM media_file_uploads   WHERE upload_uuid = ?1   LIMIT 1"), &readUpload,
        {std::move(uploadUuid)});
}

// The query adapter gets no listener because this class offers no live query. The insertion
// adapter is the listener's only user, so the pointer can be moved there.
MediaFileUploadStatusLogDao::MediaFileUploadStatusLogDao(std::shared_ptr<DatabaseExecutor> executor,
                                                         std::shared_ptr<ChangeListener> changeListener)
    : m_queryAdapter(executor)
    , m_insertion(executor, QStringLiteral("media_file_upload_status_log"), &writeLog,
                  std::move(changeListener)) {}

Task<std::int64_t> MediaFileUploadStatusLogDao::upsert(MediaFileUploadStatusLogEntity entry) const {
    co_return co_await m_insertion.insert(std::move(entry), OnConflictStrategy::replace);
}

Task<> MediaFileUploadStatusLogDao::upsertAll(std::vector<MediaFileUploadStatusLogEntity> entries) const {
    co_await m_insertion.insertList(std::move(entries), OnConflictStrategy::replace);
}

// Without ORDER BY the entries come in no promised order; a caller that needs a history must sort
// them.
Task<std::vector<MediaFileUploadStatusLogEntity>>
MediaFileUploadStatusLogDao::findAllByUploadId(std::int64_t uploadId) const {
    co_return co_await m_queryAdapter.queryList<MediaFileUploadStatusLogEntity>(
        QStringLiteral("SELECT * FROM media_file_upload_status_log     WHERE upload_id = ?1"), &readLog,
        {static_cast<long long>(uploadId)});
}

// Removes the log entries only; the upload row is not touched by this statement.
Task<> MediaFileUploadStatusLogDao::deleteAllByUploadId(std::int64_t uploadId) const {
    co_await m_queryAdapter.queryNoReturn(
        QStringLiteral("DELETE FROM media_file_upload_status_log     WHERE upload_id = ?1"),
        {static_cast<long long>(uploadId)});
}

} // namespace orvo
