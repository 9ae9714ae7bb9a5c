#pragma once

#include "database/changes/live_query.h"
#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/media_file_upload_entity.h"
#include "foundation/async/task.h"

#include <QList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The data-access object of `media_file_uploads`: inserts and deletes announce the
// table, which its live list watches. No query orders its rows.
class MediaFileUploadDao {
public:
    MediaFileUploadDao(std::shared_ptr<DatabaseExecutor> executor,
                       std::shared_ptr<ChangeListener> changeListener);

    Task<std::int64_t> upsert(MediaFileUploadEntity upload) const;
    Task<> deleteEntity(MediaFileUploadEntity upload) const;
    Task<std::vector<MediaFileUploadEntity>> findAllWithStatuses(QList<MediaFileUploadStatus> statuses) const;
    LiveQuery<std::vector<MediaFileUploadEntity>> streamAll(QList<MediaFileUploadShareType> shareTypes) const;
    Task<std::vector<MediaFileUploadEntity>> findAllByMediaFileId(std::int64_t mediaFileId) const;
    Task<std::optional<MediaFileUploadEntity>> findMediaFileId(std::int64_t mediaFileId) const;
    Task<std::vector<MediaFileUploadEntity>> findAllByMediaFileChecksum(QString checksum) const;
    Task<std::optional<MediaFileUploadEntity>> findByUploadUuid(QString uploadUuid) const;

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<MediaFileUploadEntity> m_insertion;
    DeletionAdapter<MediaFileUploadEntity> m_deletion;
};

// The data-access object of `media_file_upload_status_log`: inserts announce the
// table; its raw DELETE announces nothing (no live query reads it).
class MediaFileUploadStatusLogDao {
public:
    MediaFileUploadStatusLogDao(std::shared_ptr<DatabaseExecutor> executor,
                                std::shared_ptr<ChangeListener> changeListener);

    Task<std::int64_t> upsert(MediaFileUploadStatusLogEntity entry) const;
    Task<> upsertAll(std::vector<MediaFileUploadStatusLogEntity> entries) const;
    Task<std::vector<MediaFileUploadStatusLogEntity>> findAllByUploadId(std::int64_t uploadId) const;
    Task<> deleteAllByUploadId(std::int64_t uploadId) const;

private:
    QueryAdapter m_queryAdapter;
    InsertionAdapter<MediaFileUploadStatusLogEntity> m_insertion;
};

} // namespace orvo
