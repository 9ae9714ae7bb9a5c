/*
 * Reads and writes the media file, upload and status log rows of the open user database, mostly by
 * handing the work to that database's DAOs. The coroutines take a shared pointer to the database
 * first and hold it in a local, so the object outlives every suspension. Writes that depend on a
 * prior read go through a transaction: partial updates and status changes use `runInTransaction`,
 * which gives their body a DAO bound to it, while deletion opens its own because it also removes
 * files on disk. The live queries are returned directly, without a task around them.
 */
#include "database/repositories/media_files_repository.h"

#include "database/repositories/chat_repository.h"

#include "database/service/database_service.h"
#include "foundation/errors/argument_error.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

namespace orvo {
namespace {

// Returns shared ownership. Callers that await keep the pointer in a local, because a temporary
// would be gone before the DAO call finishes.
std::shared_ptr<UserDatabase> db() {
    return DatabaseService::userDatabase();
}

// No path, or a path whose file is already gone, counts as done, so a deletion that stopped
// halfway can be repeated. Only a file that exists and cannot be removed raises the error.
void removeCopy(const std::optional<QString>& path) {
    if (path && QFile::exists(*path) && !QFile::remove(*path)) {
        throw StateError(QStringLiteral("Cannot delete a copy of the media file"));
    }
}

} // namespace

Task<MediaFileEntity> MediaFilesRepository::insertMediaFile(MediaFileEntity file) {
    const auto database = db();
    // The insert yields the row id, which is put on the returned copy. Callers must go on with
    // that result, since the record they passed in gains no id.
    const std::int64_t id = co_await database->mediaFileDao().insert(file);
    co_return file.copyWith({.id = id});
}

Task<MediaFileEntity> MediaFilesRepository::upsertMediaFile(MediaFileEntity file) {
    const auto database = db();
    const std::int64_t id = co_await database->mediaFileDao().upsert(file);
    co_return file.copyWith({.id = id});
}

Task<MediaFileEntity> MediaFilesRepository::updateMediaFile(MediaFileEntity file) {
    const auto database = db();
    co_await database->mediaFileDao().update(file);
    // Hands back the argument, not a fresh read, so the result does not tell whether a row was
    // really changed.
    co_return file;
}

Task<> MediaFilesRepository::updateMediaFilesList(QList<MediaFileEntity> files) {
    const auto database = db();
    co_await database->mediaFileDao().updateList(std::vector<MediaFileEntity>(files.begin(), files.end()));
}

// Writes only the columns in which `changed` differs from `read`, the record the caller started
// from, so a column that someone else updated in between keeps its newer value. If `read` has
// is_starred 0 and `changed` has 1 with all else equal, is_starred is the one column written. The
// result is the row as stored after the write, or nothing when it is missing or marked deleted.
Task<std::optional<MediaFileEntity>> MediaFilesRepository::updateMediaFileChanges(MediaFileEntity read,
                                                                                  MediaFileEntity changed) {
    // Without an id there is no row to address, so the record comes back as it was and nothing is
    // stored.
    if (!changed.id) {
        co_return changed;
    }
    const std::int64_t id = *changed.id;
    ColumnValues columns;
    const ColumnValues before = read.toDbMap();
    // The temporary map lives until the loop ends, which is why its values may be moved out
    // instead of copied.
    for (auto& [column, value] : changed.toDbMap()) {
        const auto old = std::find_if(before.begin(), before.end(),
                                      [&column](const auto& entry) { return entry.first == column; });
        // The id selects the row and is never rewritten. A column that the earlier map lacks
        // counts as changed.
        if (column != QLatin1String("id") && (old == before.end() || old->second != value)) {
            columns.emplace_back(column, std::move(value));
        }
    }
    // The result leaves the transaction body through a shared pointer: the lambda's own captures
    // are const and may be copied along with it, so a plain captured optional could not carry the
    // value out.
    auto stored = std::make_shared<std::optional<MediaFileEntity>>();
    co_await runInTransaction(
        [id, columns = std::move(columns), stored](const MediaFileDao& files) -> Task<> {
            co_await files.updateColumns(id, columns, true);
            std::optional<MediaFileEntity> row = co_await files.findById(id);
            // A row marked deleted is reported like a missing one, so the caller does not go on
            // working with it.
            if (row && row->status != MediaFileStatus::deleted) {
                *stored = std::move(row);
            }
        });
    co_return std::move(*stored);
}

// Reads the row, writes the status and reads it again, all in one transaction. For `deleted` the
// second read is left out, so the caller gets the record as it stood before, still with its old
// status and paths. With other statuses it gets the updated row.
Task<std::optional<MediaFileEntity>> MediaFilesRepository::setMediaFileStatus(std::int64_t id,
                                                                              MediaFileStatus status) {
    auto stored = std::make_shared<std::optional<MediaFileEntity>>();
    co_await runInTransaction([id, status, stored](const MediaFileDao& files) -> Task<> {
        *stored = co_await files.findById(id);
        // An unknown id ends the body before any write, and the method returns nothing instead of
        // throwing.
        if (!*stored) {
            co_return;
        }
        // Only this column is touched. The enumerator's number is what gets stored, so reordering
        // `MediaFileStatus` would change the meaning of existing rows.
        co_await files.updateColumns(id, {{QStringLiteral("status"), static_cast<long long>(status)}}, false);
        if (status != MediaFileStatus::deleted) {
            *stored = co_await files.findById(id);
        }
    });
    co_return std::move(*stored);
}

// The DAO is built over the transaction's executor, not taken from the database, so that its
// statements belong to this transaction. It gets the database's own change listener, the same one
// for writes made here.
Task<> MediaFilesRepository::runInTransaction(std::function<Task<>(const MediaFileDao&)> body) {
    const auto database = db();
    std::shared_ptr<ChangeListener> changes = database->changeListener();
    co_await database->database()->transaction(
        [body = std::move(body), changes](DatabaseExecutor& txn) -> Task<> {
            const MediaFileDao files(txn.shared_from_this(), changes);
            // The body takes the DAO by reference and `files` is a local, so the body has to be
            // awaited here. It must not keep the reference after it finishes.
            co_await body(files);
        });
}

Task<std::optional<MediaFileEntity>> MediaFilesRepository::findById(std::int64_t id) {
    const auto database = db();
    co_return co_await database->mediaFileDao().findById(id);
}

Task<std::vector<MediaFileEntity>> MediaFilesRepository::findMediaFilesByUrl(QString url) {
    const auto database = db();
    co_return co_await database->mediaFileDao().findAllByUrl(std::move(url));
}

// Not a coroutine: with no user database open, the exception leaves this call itself and not a
// later await.
LiveQuery<std::optional<MediaFileEntity>> MediaFilesRepository::streamById(std::int64_t id) {
    return db()->mediaFileDao().streamById(id);
}

// Only the id of the passed record is used. The messages are refreshed after the transaction, so a
// failure there leaves the file already deleted.
Task<> MediaFilesRepository::deleteMediaFile(MediaFileEntity file) {
    if (!file.id) {
        throw StateError(QStringLiteral("A media file without id cannot be deleted"));
    }
    const auto database = db();
    // One transaction from the read to the write: a change the media store makes to the
    // row meanwhile (a finished download, say) waits for it instead of being written over.
    co_await database->database()->transaction([database, id = *file.id](DatabaseExecutor&) -> Task<> {
        // The paths come from the stored row because the caller's record may be out of date.
        const std::optional<MediaFileEntity> stored = co_await database->mediaFileDao().findById(id);
        if (!stored) {
            throw StateError(QStringLiteral("No media file with id %1").arg(id));
        }
        // The files go before the status is written. If a removal throws, the update is not
        // reached and the row keeps its status, so the deletion can be tried again; a copy removed
        // by then stays removed and is skipped.
        removeCopy(stored->decryptedFilePath);
        removeCopy(stored->encryptedFilePath);
        co_await database->mediaFileDao().update(stored->copyWith({.status = MediaFileStatus::deleted}));
    });
    // The message lists watch only their own table: the messages that carry the file are
    // written back, so an open conversation shows it deleted at once.
    co_await ChatRepository::updateChatMessagesWithMediaFile(*file.id);
}

LiveQuery<std::vector<MediaFileEntity>>
MediaFilesRepository::streamSearchAllMediaFiles(MediaFileSearchArguments arguments) {
    MediaFileDao& dao = db()->mediaFileDao();
    // Blanks around the search text are dropped, so " cat " looks for "cat".
    MediaFileSearch search{arguments.search.trimmed(), sqlFilterValue(arguments.fileType),
                           arguments.statuses,         arguments.signedOnly,
                           arguments.starredOnly,      arguments.limit};
    switch (arguments.fileOrder) {
    case MediaFileOrder::modified:
        return dao.streamAllBySearchOrderTimestampButStatus(std::move(search));
    case MediaFileOrder::name:
        return dao.streamAllBySearchOrderFileNameButStatus(std::move(search));
    case MediaFileOrder::size:
        return dao.streamAllBySearchOrderSizeButStatus(std::move(search));
    case MediaFileOrder::type:
        // Leaves the switch for the return below it, which orders by file extension, so every path
        // returns a query.
        break;
    }
    return dao.streamAllBySearchOrderFileExtButStatus(std::move(search));
}

LiveQuery<std::optional<std::int64_t>>
MediaFilesRepository::streamCountMediaFiles(bool starredOnly, MediaFileType type,
                                            QList<MediaFileStatus> statuses, bool isSignedOnly) {
    const std::shared_ptr<ExtendedQueryAdapter> adapter = DatabaseService::userQueryAdapter();
    // Only enumeration indices and the fixed type filter go into the text.
    QStringList indices;
    // The numbers must match those stored in the status column. Two statuses numbered 0 and 2
    // become `IN (0,2)`.
    for (MediaFileStatus status : statuses) {
        indices << QString::number(static_cast<int>(status));
    }
    // The pieces are joined with single blanks. The first condition carries WHERE, so each one
    // added later has to start with AND.
    QStringList pieces{QStringLiteral("SELECT COUNT(id) AS amount FROM media_files"),
                       QStringLiteral("WHERE status IN (") + indices.join(QLatin1Char(',')) +
                           QLatin1Char(')'),
                       QStringLiteral("AND media_type LIKE \"") + sqlFilterValue(type) + QLatin1Char('"'),
                       QStringLiteral("AND is_hidden_by_retention = 0")};
    if (starredOnly) {
        pieces << QStringLiteral("AND is_starred = 1");
    }
    if (isSignedOnly) {
        pieces << QStringLiteral("AND is_signed = 1");
    }
    return adapter->queryViewStream<std::int64_t>(
        pieces.join(QLatin1Char(' ')),
        [](const SqlRow& row) { return row.optionalInteger("amount").value_or(0); },
        {QStringLiteral("media_files")});
}

// A single count, not a live one. The type is compared for equality with its number, unlike the
// LIKE filter in `streamCountMediaFiles`.
Task<std::int64_t> MediaFilesRepository::countMediaFiles(MediaFileType type) {
    const auto database = db();
    const QueryAdapter adapter(database->database());
    const std::optional<std::int64_t> amount = co_await adapter.query<std::int64_t>(
        QStringLiteral(
            "    SELECT COUNT(id) as amount FROM media_files WHERE media_type = %1 AND status = 0 AND "
            "is_hidden_by_retention = 0")
            .arg(static_cast<int>(type)),
        [](const SqlRow& row) { return row.optionalInteger("amount").value_or(0); });
    co_return amount.value_or(0);
}

Task<std::vector<MediaFileEntity>> MediaFilesRepository::findAllByMediaType(QList<MediaFileStatus> statuses) {
    const auto database = db();
    co_return co_await database->mediaFileDao().findAllByMediaType(MediaFileType::image, std::move(statuses));
}

Task<std::vector<MediaFileEntity>> MediaFilesRepository::findMediaFilesOlderThan(std::int64_t days) {
    const auto database = db();
    // Days are spans of 24 hours back from this moment, not calendar days: 30 gives 2,592,000,000
    // ms, which needs the 64-bit arithmetic. Zero puts the cut-off at now.
    const QDateTime cutOff = QDateTime::currentDateTime().addMSecs(-days * 86'400'000LL);
    co_return co_await database->mediaFileDao().findAllOlderThanRetentionButStatuses(
        cutOff, {MediaFileStatus::deleted, MediaFileStatus::archived});
}

Task<std::vector<MediaFileEntity>> MediaFilesRepository::findHiddenMediaFilesNewerThan(QDateTime time) {
    const auto database = db();
    co_return co_await database->mediaFileDao().findHiddenNewerThanRetention(std::move(time));
}

Task<MediaFileUploadEntity> MediaFilesRepository::upsertMediaFileUpload(MediaFileUploadEntity upload) {
    const auto database = db();
    const std::int64_t id = co_await database->mediaFileUploadDao().upsert(upload);
    // The status log methods address an upload by its id, so take it from this result.
    co_return upload.copyWith(id);
}

Task<MediaFileUploadStatusLogEntity>
MediaFilesRepository::upsertMediaFileStatusLog(MediaFileUploadStatusLogEntity entry) {
    const auto database = db();
    const std::int64_t id = co_await database->mediaFileUploadStatusLogDao().upsert(entry);
    co_return entry.copyWith(id);
}

// Unlike the single upsert, the batch does not give back the ids of the rows.
Task<> MediaFilesRepository::upsertMediaFileStatusLogs(QList<MediaFileUploadStatusLogEntity> entries) {
    const auto database = db();
    co_await database->mediaFileUploadStatusLogDao().upsertAll(
        std::vector<MediaFileUploadStatusLogEntity>(entries.begin(), entries.end()));
}

Task<std::vector<MediaFileUploadEntity>>
MediaFilesRepository::findAllUploadsWithStatuses(QList<MediaFileUploadStatus> statuses) {
    const auto database = db();
    co_return co_await database->mediaFileUploadDao().findAllWithStatuses(std::move(statuses));
}

LiveQuery<std::vector<MediaFileUploadEntity>>
MediaFilesRepository::streamAllMediaFileUpload(QList<MediaFileUploadShareType> shareTypes) {
    return db()->mediaFileUploadDao().streamAll(std::move(shareTypes));
}

Task<std::vector<MediaFileUploadEntity>>
MediaFilesRepository::findAllUploadsByMediaFileId(std::int64_t mediaFileId) {
    const auto database = db();
    co_return co_await database->mediaFileUploadDao().findAllByMediaFileId(mediaFileId);
}

Task<std::optional<MediaFileUploadEntity>>
MediaFilesRepository::findUploadByMediaFileId(std::int64_t mediaFileId) {
    const auto database = db();
    co_return co_await database->mediaFileUploadDao().findMediaFileId(mediaFileId);
}

Task<std::vector<MediaFileUploadEntity>>
MediaFilesRepository::findAllUploadsByMediaFileChecksum(QString checksum) {
    const auto database = db();
    co_return co_await database->mediaFileUploadDao().findAllByMediaFileChecksum(std::move(checksum));
}

Task<std::optional<MediaFileUploadEntity>>
MediaFilesRepository::findMediaFileUploadByUuid(QString uploadUuid) {
    const auto database = db();
    co_return co_await database->mediaFileUploadDao().findByUploadUuid(std::move(uploadUuid));
}

Task<std::vector<MediaFileUploadStatusLogEntity>>
MediaFilesRepository::findAllStatusLogsByUploadId(std::int64_t uploadId) {
    const auto database = db();
    co_return co_await database->mediaFileUploadStatusLogDao().findAllByUploadId(uploadId);
}

Task<> MediaFilesRepository::deleteAllMediaFileUploadStatusLogs(std::int64_t uploadId) {
    const auto database = db();
    co_await database->mediaFileUploadStatusLogDao().deleteAllByUploadId(uploadId);
}

// Calls the upload DAO alone; the log rows have their own call,
// `deleteAllMediaFileUploadStatusLogs`.
Task<> MediaFilesRepository::deleteMediaFileUpload(MediaFileUploadEntity upload) {
    const auto database = db();
    co_await database->mediaFileUploadDao().deleteEntity(std::move(upload));
}

} // namespace orvo
