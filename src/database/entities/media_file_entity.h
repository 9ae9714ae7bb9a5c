#pragma once

#include "database/sqlite/sql_value.h"
#include "domain/chat/chat_message_attachment_params.h"
#include "domain/json/json.h"
#include "domain/media/media_file_status.h"
#include "domain/media/media_file_type.h"
#include "domain/values/optional.h"
#include "foundation/async/task.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// The fields `MediaFileEntity::copyWith` may change: an absent value keeps the
// field; the two paths take an `Optional`, whose empty form clears the path.
struct MediaFileChanges {
    std::optional<std::int64_t> id;
    std::optional<QString> key;
    std::optional<QString> fileName;
    std::optional<std::int64_t> size;
    std::optional<QString> checksum;
    std::optional<QString> thumbnail;
    std::optional<QString> thumbnailHigh;
    std::optional<QString> url;
    std::optional<MediaFileStatus> status;
    std::optional<QDateTime> timestamp;
    std::optional<bool> isStarred;
    std::optional<bool> isHiddenByRetention;
    std::optional<Optional<QString>> encryptedFilePath;
    std::optional<Optional<QString>> decryptedFilePath;
};

// One file of the user's media store: a row of `media_files`, also the file of a
// chat message and of an upload. Changed only by copying.
struct MediaFileEntity {
    std::optional<std::int64_t> id;
    QString mime;
    std::optional<QString> key;
    QString fileName;
    QString fileExt;
    std::int64_t size = 0;
    std::optional<QString> checksum;
    std::optional<QString> thumbnail;
    std::optional<QString> thumbnailHigh;
    std::optional<QString> url;
    std::optional<QString> encryptedFilePath;
    std::optional<QString> decryptedFilePath;
    MediaFileStatus status = MediaFileStatus::normal;
    QDateTime timestamp;
    std::optional<std::int64_t> encryptionMethod;
    std::optional<QString> encryptedKey;
    std::optional<QString> publicKeyMd5;
    std::optional<QString> extraKeyEncryptedKey;
    std::optional<QString> extraKeyPublicKeyMd5;
    std::optional<QString> extraKeyOrvoId;
    bool isStarred = false;
    bool isSigned = false;
    MediaFileType mediaType = MediaFileType::unknown;
    bool isAttachment = false;
    bool isHiddenByRetention = false;

    bool operator==(const MediaFileEntity&) const = default;

    MediaFileEntity copyWith(const MediaFileChanges& changes) const;

    // File predicates ask the file system at each call (existence, then length).
    bool canBeOpened() const;    // a non-empty decrypted copy exists
    bool canBeDecrypted() const; // a non-empty encrypted copy exists
    bool shouldBeUploaded() const;
    bool isFailed() const;
    bool canBePreviewed() const;
    bool isPDF() const;
    bool isXLS() const;
    bool isCSV() const;
    bool isUnsupported() const; // "zip" or "tar", case-sensitive
    bool isThumbnailRequired() const;
    bool isThumbnailHighRequired() const;
    QDateTime timestampLocal() const { return timestamp.toLocalTime(); }
    // A PDF counts as valid when its decrypted copy can be opened; false, with a
    // warning, for any other file.
    Task<bool> isValidPdfFile() const;

    // "fileName", "mime", "size", "url", "encryptionMethod", "checksum".
    Json toShortMap() const;
    // The "media_file" of a cloud-store or EMR upload; "thumbnail" is always "".
    Json toUploadMap() const;
    // A file of an upload-status notification: "extraKeys" a list of maps, the
    // "encryptionMethod" as decimal text, "timestamp" local "yyyy-MM-ddTHH:mm:ss".
    // Throws JsonReadError or FormatException on a payload that breaks these rules.
    static MediaFileEntity fromUploadMap(const Json& map);

    // A row with the table's column names ("is_hidden_by_retention" may be absent).
    // Throws SqlRowReadError or ArgumentError on a missing or wrong-typed column.
    static MediaFileEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
    // The columns under the alias f, each named with the prefix "file_".
    static QString getAliasedDbFields();
    // The decrypted path (else the encrypted one), name and thumbnail; none when
    // the file has neither path.
    std::optional<ChatMessageAttachmentParams> toAttachmentParams() const;
};

} // namespace orvo
