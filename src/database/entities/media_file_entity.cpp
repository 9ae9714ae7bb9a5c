#include "database/entities/media_file_entity.h"

#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"

#include <QStringList>

namespace orvo {
namespace {

const char* const kColumns[] = {
    "id",
    "mime",
    "key",
    "file_name",
    "file_ext",
    "size",
    "checksum",
    "thumbnail",
    "thumbnail_high",
    "url",
    "encrypted_file_path",
    "decrypted_file_path",
    "status",
    "timestamp",
    "encryption_method",
    "encrypted_key",
    "public_key_md5",
    "extra_key_encrypted_key",
    "extra_key_public_key_md5",
    "extra_key_orvo_id",
    "is_starred",
    "is_signed",
    "media_type",
    "is_attachment",
    "is_hidden_by_retention",
};

} // namespace

MediaFileEntity MediaFileEntity::fromDbMap(const SqlRow& row) {
    MediaFileEntity file;
    file.id = row.optionalInteger("id");
    file.mime = row.text("mime");
    file.key = row.optionalText("key");
    file.fileName = row.text("file_name");
    file.fileExt = row.text("file_ext");
    file.size = row.integer("size");
    file.checksum = row.optionalText("checksum");
    file.thumbnail = row.optionalText("thumbnail");
    file.thumbnailHigh = row.optionalText("thumbnail_high");
    file.url = row.optionalText("url");
    file.encryptedFilePath = row.optionalText("encrypted_file_path");
    file.decryptedFilePath = row.optionalText("decrypted_file_path");
    file.status = MediaFileStatusConverter::decode(row.integer("status"));
    file.timestamp = DateTimeConverter::decode(row.integer("timestamp"));
    file.encryptionMethod = row.optionalInteger("encryption_method");
    file.encryptedKey = row.optionalText("encrypted_key");
    file.publicKeyMd5 = row.optionalText("public_key_md5");
    file.extraKeyEncryptedKey = row.optionalText("extra_key_encrypted_key");
    file.extraKeyPublicKeyMd5 = row.optionalText("extra_key_public_key_md5");
    file.extraKeyOrvoId = row.optionalText("extra_key_orvo_id");
    file.isStarred = row.boolean("is_starred");
    file.isSigned = row.boolean("is_signed");
    file.mediaType = MediaFileTypeConverter::decode(row.integer("media_type"));
    file.isAttachment = row.boolean("is_attachment");
    file.isHiddenByRetention = row.optionalBoolean("is_hidden_by_retention").value_or(false);
    return file;
}

ColumnValues MediaFileEntity::toDbMap() const {
    return {
        {"id", id},
        {"mime", mime},
        {"key", key},
        {"file_name", fileName},
        {"file_ext", fileExt},
        {"size", static_cast<long long>(size)},
        {"checksum", checksum},
        {"thumbnail", thumbnail},
        {"thumbnail_high", thumbnailHigh},
        {"url", url},
        {"encrypted_file_path", encryptedFilePath},
        {"decrypted_file_path", decryptedFilePath},
        {"status", static_cast<long long>(status)},
        {"timestamp", static_cast<long long>(DateTimeConverter::encode(timestamp))},
        {"encryption_method", encryptionMethod},
        {"encrypted_key", encryptedKey},
        {"public_key_md5", publicKeyMd5},
        {"extra_key_encrypted_key", extraKeyEncryptedKey},
        {"extra_key_public_key_md5", extraKeyPublicKeyMd5},
        {"extra_key_orvo_id", extraKeyOrvoId},
        {"is_starred", isStarred},
        {"is_signed", isSigned},
        {"media_type", static_cast<long long>(mediaType)},
        {"is_attachment", isAttachment},
        {"is_hidden_by_retention", isHiddenByRetention},
    };
}

QString MediaFileEntity::getAliasedDbFields() {
    QStringList fields;
    for (const char* column : kColumns) {
        const QString name = QString::fromLatin1(column);
        fields << QStringLiteral("f.%1 AS file_%1").arg(name);
    }
    return fields.join(QStringLiteral(", "));
}

std::optional<ChatMessageAttachmentParams> MediaFileEntity::toAttachmentParams() const {
    const std::optional<QString> path = decryptedFilePath ? decryptedFilePath : encryptedFilePath;
    if (!path) {
        return std::nullopt;
    }
    return ChatMessageAttachmentParams{*path, fileName, thumbnail};
}

} // namespace orvo
