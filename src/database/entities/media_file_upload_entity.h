#pragma once

#include "database/sqlite/sql_value.h"
#include "domain/json/json.h"
#include "domain/media/media_file_upload_share_type.h"
#include "domain/media/media_file_upload_status.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One upload of a media file to the cloud store, an EMR or a fax service (a row of
// `media_file_uploads`). Changed only by copying.
struct MediaFileUploadEntity {
    std::optional<std::int64_t> id;
    QString uploadUuid;
    std::int64_t pellaryOrvoId = 0;
    MediaFileUploadShareType shareType = MediaFileUploadShareType::pellary;
    std::int64_t mediaFileId = 0;
    QString rawUploadTargetJson;
    MediaFileUploadStatus status = MediaFileUploadStatus::created;
    std::optional<QString> statusMessage;
    QString checksum;

    bool operator==(const MediaFileUploadEntity&) const = default;

    MediaFileUploadEntity copyWith(std::optional<std::int64_t> newId = std::nullopt,
                                   std::optional<std::int64_t> newMediaFileId = std::nullopt,
                                   std::optional<MediaFileUploadStatus> newStatus = std::nullopt,
                                   std::optional<QString> newStatusMessage = std::nullopt) const;

    // An unsaved upload from the payload of an upload-status notification; `id`
    // null and `mediaFileId` 0. Throws JsonReadError or ArgumentError ("Invalid share
    // type: ...") on a payload that breaks the notification's rules.
    static MediaFileUploadEntity fromMap(const Json& payload);

    static MediaFileUploadEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
};

// One status an upload passed through (a row of `media_file_upload_status_log`).
struct MediaFileUploadStatusLogEntity {
    std::optional<std::int64_t> id;
    std::int64_t uploadId = 0;
    QDateTime timestamp;
    MediaFileUploadStatus status = MediaFileUploadStatus::created;

    bool operator==(const MediaFileUploadStatusLogEntity&) const = default;

    QDateTime timestampLocal() const { return timestamp.toLocalTime(); }
    MediaFileUploadStatusLogEntity copyWith(std::optional<std::int64_t> newId) const;

    static MediaFileUploadStatusLogEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
};

} // namespace orvo
