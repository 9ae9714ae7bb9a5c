#pragma once

#include "database/changes/live_query.h"
#include "database/entities/media_file_entity.h"
#include "database/entities/media_file_upload_entity.h"
#include "database/user/media_file_dao.h"
#include "domain/media/media_file_order.h"
#include "foundation/async/task.h"

#include <QDateTime>
#include <QList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvo {

// The arguments of `MediaFilesRepository::streamSearchAllMediaFiles`, with its
// defaults.
struct MediaFileSearchArguments {
    QString search;
    MediaFileType fileType = MediaFileType::all;
    MediaFileOrder fileOrder = MediaFileOrder::modified;
    QList<MediaFileStatus> statuses{MediaFileStatus::normal};
    bool signedOnly = false;
    bool starredOnly = false;
    std::int64_t limit = 100;
};

// The media files of the signed-in user's database with their uploads and status
// logs. Every operation throws UserDatabaseClosedException while no user database
// is open, except the live count, which fails with QueryAdapterUnavailableError.
class MediaFilesRepository {
public:
    // ---- Media files ----
    // A stored id fails (rule FAIL) and changes nothing. Rows may share a url: every
    // message keeps its own file row, whatever another message names.
    static Task<MediaFileEntity> insertMediaFile(MediaFileEntity file);
    // Replaces a row with the same id.
    static Task<MediaFileEntity> upsertMediaFile(MediaFileEntity file);
    // A record without a stored id changes nothing.
    static Task<MediaFileEntity> updateMediaFile(MediaFileEntity file);
    static Task<> updateMediaFilesList(QList<MediaFileEntity> files);
    static Task<std::optional<MediaFileEntity>> findById(std::int64_t id);
    // Every row with the url, oldest first (hidden and deleted ones too).
    static Task<std::vector<MediaFileEntity>> findMediaFilesByUrl(QString url);
    static LiveQuery<std::optional<MediaFileEntity>> streamById(std::int64_t id);
    // Deletes the decrypted, then the encrypted copy and keeps the row with status
    // deleted. A record without id, or an id not stored, fails with StateError.
    static Task<> deleteMediaFile(MediaFileEntity file);
    static LiveQuery<std::vector<MediaFileEntity>>
    streamSearchAllMediaFiles(MediaFileSearchArguments arguments = {});
    static LiveQuery<std::optional<std::int64_t>> streamCountMediaFiles(bool starredOnly, MediaFileType type,
                                                                        QList<MediaFileStatus> statuses,
                                                                        bool isSignedOnly = false);
    // Normal files of the kind that are not hidden.
    static Task<std::int64_t> countMediaFiles(MediaFileType type);
    // Images not hidden whose status is not in the list, newest first.
    static Task<std::vector<MediaFileEntity>> findAllByMediaType(QList<MediaFileStatus> statuses);
    // Rows strictly older than now minus `days` whole days, neither deleted nor
    // archived, not hidden.
    static Task<std::vector<MediaFileEntity>> findMediaFilesOlderThan(std::int64_t days);
    static Task<std::vector<MediaFileEntity>> findHiddenMediaFilesNewerThan(QDateTime time);
    // Runs `body` in one transaction of the user database with the media-file store
    // over it, so a read and the write that depends on it see one state.
    static Task<> runInTransaction(std::function<Task<>(const MediaFileDao&)> body);

    // ---- Uploads and status logs ----
    static Task<MediaFileUploadEntity> upsertMediaFileUpload(MediaFileUploadEntity upload);
    static Task<MediaFileUploadStatusLogEntity>
    upsertMediaFileStatusLog(MediaFileUploadStatusLogEntity entry);
    static Task<> upsertMediaFileStatusLogs(QList<MediaFileUploadStatusLogEntity> entries);
    static Task<std::vector<MediaFileUploadEntity>>
    findAllUploadsWithStatuses(QList<MediaFileUploadStatus> statuses);
    static LiveQuery<std::vector<MediaFileUploadEntity>>
    streamAllMediaFileUpload(QList<MediaFileUploadShareType> shareTypes);
    static Task<std::vector<MediaFileUploadEntity>> findAllUploadsByMediaFileId(std::int64_t mediaFileId);
    static Task<std::optional<MediaFileUploadEntity>> findUploadByMediaFileId(std::int64_t mediaFileId);
    static Task<std::vector<MediaFileUploadEntity>> findAllUploadsByMediaFileChecksum(QString checksum);
    static Task<std::optional<MediaFileUploadEntity>> findMediaFileUploadByUuid(QString uploadUuid);
    static Task<std::vector<MediaFileUploadStatusLogEntity>>
    findAllStatusLogsByUploadId(std::int64_t uploadId);
    static Task<> deleteAllMediaFileUploadStatusLogs(std::int64_t uploadId);
    static Task<> deleteMediaFileUpload(MediaFileUploadEntity upload);
};

} // namespace orvo
