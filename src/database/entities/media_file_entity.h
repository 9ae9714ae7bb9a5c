#pragma once

#include "database/sqlite/sql_value.h"
#include "domain/chat/chat_message_attachment_params.h"
#include "domain/media/media_file_status.h"
#include "domain/media/media_file_type.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One row of `media_files`: the least mapping the chat stores need (the media
// store extends it).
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
