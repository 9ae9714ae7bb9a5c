#pragma once

#include "database/changes/live_query.h"
#include "database/dao/query_adapter.h"
#include "database/dao/write_adapters.h"
#include "database/entities/media_file_entity.h"
#include "foundation/async/task.h"

#include <QDateTime>
#include <QList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The arguments of the Files page's search lists.
struct MediaFileSearch {
    QString search;     // one substring of the file name (LIKE, trimmed by the caller)
    QString typeFilter; // `sqlFilterValue` of the kind
    QList<MediaFileStatus> statuses;
    bool signedOnly = false;
    bool starredOnly = false;
    std::int64_t limit = 100;
};

// The data-access object of `media_files`. Rows are never deleted here (a deleted
// file keeps its row); inserts and updates announce the table, and its live queries
// run again on every announcement of it.
class MediaFileDao {
public:
    MediaFileDao(std::shared_ptr<DatabaseExecutor> executor, std::shared_ptr<ChangeListener> changeListener);

    // INSERT OR FAIL: a stored id fails; rows may share a url (each message has its own).
    Task<std::int64_t> insert(MediaFileEntity file) const;
    // INSERT OR REPLACE (a row with the same id goes).
    Task<std::int64_t> upsert(MediaFileEntity file) const;
    // UPDATE OR FAIL by id; a record without a stored id changes nothing.
    Task<> update(MediaFileEntity file) const;
    Task<> updateList(std::vector<MediaFileEntity> files) const;

    Task<std::optional<MediaFileEntity>> findById(std::int64_t id) const;
    // Every row with the url, oldest first.
    Task<std::vector<MediaFileEntity>> findAllByUrl(QString url) const;
    LiveQuery<std::optional<MediaFileEntity>> streamById(std::int64_t id) const;

    LiveQuery<std::vector<MediaFileEntity>>
    streamAllBySearchOrderTimestampButStatus(MediaFileSearch search) const;
    LiveQuery<std::vector<MediaFileEntity>>
    streamAllBySearchOrderFileNameButStatus(MediaFileSearch search) const;
    LiveQuery<std::vector<MediaFileEntity>> streamAllBySearchOrderSizeButStatus(MediaFileSearch search) const;
    LiveQuery<std::vector<MediaFileEntity>>
    streamAllBySearchOrderFileExtButStatus(MediaFileSearch search) const;

    // Not hidden, status not in the list, newest first.
    Task<std::vector<MediaFileEntity>> findAllByMediaType(MediaFileType type,
                                                          QList<MediaFileStatus> statuses) const;
    // Strictly older, status not in the list, not hidden.
    Task<std::vector<MediaFileEntity>>
    findAllOlderThanRetentionButStatuses(QDateTime time, QList<MediaFileStatus> statuses) const;
    // Hidden rows strictly newer, whatever their status.
    Task<std::vector<MediaFileEntity>> findHiddenNewerThanRetention(QDateTime time) const;

private:
    LiveQuery<std::vector<MediaFileEntity>> searchStream(const MediaFileSearch& search,
                                                         const char* tail) const;

    QueryAdapter m_queryAdapter;
    InsertionAdapter<MediaFileEntity> m_insertion;
    UpdateAdapter<MediaFileEntity> m_update;
};

} // namespace orvo
