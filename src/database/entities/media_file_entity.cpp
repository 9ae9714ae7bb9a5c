/*
 * Holds the behaviour of a media file record: building it from a database row or an upload
 * notification, asking what can be done with it, and turning it into columns, JSON or attachment
 * parameters. Whether a file can be opened, decrypted or uploaded, or counts as failed, depends on
 * what is on disk at the moment of the call, not on the stored status. Type questions use only the
 * stored extension or media type. The column names appear in the list for aliased queries, in the
 * row reader and in the row writer, and the three have to agree.
 */
#include "database/entities/media_file_entity.h"

#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"

#include "foundation/log/app_log.h"
#include "foundation/utils/date_time_extension.h"
#include "foundation/utils/date_time_util.h"

#include <QFileInfo>
#include <QStringList>

namespace orvo {
namespace {

// Used to build the aliased select list. A new column has to be added here as well as in fromDbMap
// and toDbMap, since nothing ties the three together at compile time.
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

// An absent path, a missing file and a file of zero bytes all give false, so an empty file left at
// the path does not count as a usable copy.
bool nonEmptyFileAt(const std::optional<QString>& path) {
    if (!path) {
        return false;
    }
    const QFileInfo info(*path);
    return info.exists() && info.size() > 0;
}

} // namespace

// For most fields an absent change means "keep", so a key, checksum, thumbnail or url can be
// replaced but not removed here. The extension, mime and media type are not among the changes and
// stay as they were even when fileName changes.
MediaFileEntity MediaFileEntity::copyWith(const MediaFileChanges& changes) const {
    MediaFileEntity copy = *this;
    copy.id = changes.id ? changes.id : id;
    copy.key = changes.key ? changes.key : key;
    copy.fileName = changes.fileName.value_or(fileName);
    copy.size = changes.size.value_or(size);
    copy.checksum = changes.checksum ? changes.checksum : checksum;
    copy.thumbnail = changes.thumbnail ? changes.thumbnail : thumbnail;
    copy.thumbnailHigh = changes.thumbnailHigh ? changes.thumbnailHigh : thumbnailHigh;
    copy.url = changes.url ? changes.url : url;
    copy.status = changes.status.value_or(status);
    copy.timestamp = changes.timestamp.value_or(timestamp);
    copy.isStarred = changes.isStarred.value_or(isStarred);
    copy.isHiddenByRetention = changes.isHiddenByRetention.value_or(isHiddenByRetention);
    // The paths have three cases: no change given keeps the old path, an Optional with a value
    // replaces it, and an empty Optional clears it.
    copy.encryptedFilePath = Optional<QString>::apply(changes.encryptedFilePath, encryptedFilePath);
    copy.decryptedFilePath = Optional<QString>::apply(changes.decryptedFilePath, decryptedFilePath);
    return copy;
}

bool MediaFileEntity::canBeOpened() const {
    return nonEmptyFileAt(decryptedFilePath);
}

bool MediaFileEntity::canBeDecrypted() const {
    return nonEmptyFileAt(encryptedFilePath);
}

// The url is tested first, so a file that already has one is answered without touching the disk.
// Uploading needs the encrypted copy; a decrypted copy alone is not enough.
bool MediaFileEntity::shouldBeUploaded() const {
    return !url && canBeDecrypted();
}

// Failed means there is nothing left to get the content from: no decrypted copy, no encrypted copy
// and no url. The stored status plays no part, so the answer can change when files appear or
// vanish.
bool MediaFileEntity::isFailed() const {
    return !canBeOpened() && !canBeDecrypted() && !url;
}

// Looks only at the media type; whether a copy exists on disk is a separate question for
// canBeOpened.
bool MediaFileEntity::canBePreviewed() const {
    return isMedia(mediaType) || mediaType == MediaFileType::document;
}

bool MediaFileEntity::isPDF() const {
    return fileExt.toLower() == QLatin1String("pdf");
}

bool MediaFileEntity::isXLS() const {
    const QString ext = fileExt.toLower();
    return ext == QLatin1String("xlsx") || ext == QLatin1String("xls");
}

bool MediaFileEntity::isCSV() const {
    return fileExt.toLower() == QLatin1String("csv");
}

bool MediaFileEntity::isUnsupported() const {
    return fileExt == QLatin1String("zip") || fileExt == QLatin1String("tar");
}

// Only the presence of the value counts: a thumbnail holding an empty string is still present and
// gives false.
bool MediaFileEntity::isThumbnailRequired() const {
    return isImageOrVideo(mediaType) && !thumbnail;
}

bool MediaFileEntity::isThumbnailHighRequired() const {
    return isImageOrVideo(mediaType) && !thumbnailHigh;
}

// The content is not parsed; the extension and a non-empty decrypted copy decide. As a member
// coroutine it holds only a pointer to the entity, which must stay alive until the task has
// finished.
Task<bool> MediaFileEntity::isValidPdfFile() const {
    if (!isPDF()) {
        AppLog::warn(QStringLiteral("Cant check pdf validity for non pdf file"));
        co_return false;
    }
    try {
        co_return canBeOpened();
    } catch (...) {
        // The exception is logged and turned into false, so callers awaiting the result need not
        // handle a failed file check themselves.
        AppLog::warn(QStringLiteral("Error while checking file validity"), std::current_exception());
        co_return false;
    }
}

Json MediaFileEntity::toShortMap() const {
    Json map = Json::object();
    map["fileName"] = json::str(fileName);
    map["mime"] = json::str(mime);
    map["size"] = size;
    map["url"] = json::str(url);
    // The key is written even when there is no method, then with an explicit JSON null.
    map["encryptionMethod"] = encryptionMethod ? Json(*encryptionMethod) : Json(nullptr);
    map["checksum"] = json::str(checksum);
    return map;
}

// The result has a different shape from what fromUploadMap reads: here "extraKeys" is a single
// object and "encryptionMethod" a number or null, there they are a list and decimal text. The two
// are not inverses.
Json MediaFileEntity::toUploadMap() const {
    Json map = Json::object();
    map["mime"] = json::str(mime);
    map["encryptedKey"] = json::str(encryptedKey);
    map["publicKeyMd5"] = json::str(publicKeyMd5);
    map["fileName"] = json::str(fileName);
    map["encryptionMethod"] = encryptionMethod ? Json(*encryptionMethod) : Json(nullptr);
    map["checksum"] = json::str(checksum);
    map["url"] = json::str(url);
    map["size"] = size;
    // The time is moved to the machine's local zone before formatting, so the text shows local
    // time.
    map["timestamp"] = json::str(DateTimeExtension::toIso8601StringWithTz(timestamp.toLocalTime()));
    Json extraKeys = Json::object();
    extraKeys["encryptedKey"] = json::str(extraKeyEncryptedKey);
    extraKeys["publicKeyMd5"] = json::str(extraKeyPublicKeyMd5);
    extraKeys["orvoId"] = json::str(extraKeyOrvoId);
    map["extraKeys"] = std::move(extraKeys);
    map["thumbnail"] = "";
    return map;
}

MediaFileEntity MediaFileEntity::fromUploadMap(const Json& map) {
    MediaFileEntity file;
    const Json& extraKeys = json::requireArray(map, "extraKeys");
    // Each element is checked to be an object although only the first one is used, so a malformed
    // later element still rejects the payload.
    for (const Json& item : extraKeys) {
        json::requireObjectValue(item, "extraKeys");
    }
    // front() on an empty list is undefined, hence the test. With an empty list the three
    // extra-key fields stay absent.
    if (!extraKeys.empty()) {
        const Json& extra = extraKeys.front();
        file.extraKeyEncryptedKey = json::optionalString(extra, "encryptedKey");
        file.extraKeyOrvoId = json::optionalString(extra, "orvoId");
        file.extraKeyPublicKeyMd5 = json::optionalString(extra, "publicKeyMd5");
    }
    file.fileName = json::requireString(map, "fileName");
    // The extension is derived from the name and is needed again below, where it helps to choose
    // the media type; the name must be read first.
    file.fileExt = mediaFileTypeExtensionFromFileName(file.fileName);
    file.mime = json::requireString(map, "mime");
    file.encryptedKey = json::optionalString(map, "encryptedKey");
    file.publicKeyMd5 = json::optionalString(map, "publicKeyMd5");
    file.key = json::optionalString(map, "key");
    file.checksum = json::optionalString(map, "checksum");
    file.thumbnail = json::optionalString(map, "thumbnail");
    file.url = json::optionalString(map, "url");
    const QString method = json::requireString(map, "encryptionMethod");
    bool ok = false;
    const qint64 methodValue = method.toLongLong(&ok);
    // Text such as "2" becomes the number 2, while "2a" or empty text clears ok and is rejected
    // instead of being stored as 0.
    if (!ok) {
        throw JsonReadError(QStringLiteral("encryptionMethod"), QStringLiteral("is not a decimal integer"));
    }
    file.encryptionMethod = methodValue;
    file.size = json::requireInt(map, "size");
    file.timestamp = DateTimeUtil::parse(json::requireString(map, "timestamp"));
    file.mediaType = mediaFileTypeFromExtensionOrMime(file.fileExt, file.mime);
    // The status is fixed rather than read from the payload. Row id and local paths are not set,
    // so canBeOpened and canBeDecrypted are false for the new record.
    file.status = MediaFileStatus::uploadedToPellary;
    return file;
}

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
    // A row without this column counts as not hidden.
    file.isHiddenByRetention = row.optionalBoolean("is_hidden_by_retention").value_or(false);
    return file;
}

// Status and media type are stored as the numbers of their enumerators, which fromDbMap decodes
// again; renumbering either enumeration would change the meaning of rows already stored.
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
        // Both %1 marks are replaced by the same name, so "size" gives "f.size AS file_size" and
        // "file_name" gives "f.file_name AS file_file_name". The prefix keeps these columns apart
        // from those of other tables in a join.
        fields << QStringLiteral("f.%1 AS file_%1").arg(name);
    }
    return fields.join(QStringLiteral(", "));
}

std::optional<ChatMessageAttachmentParams> MediaFileEntity::toAttachmentParams() const {
    // The decrypted path wins when both are set. Only the stored path is looked at, not the disk,
    // so the file behind it may be missing or empty.
    const std::optional<QString> path = decryptedFilePath ? decryptedFilePath : encryptedFilePath;
    if (!path) {
        return std::nullopt;
    }
    return ChatMessageAttachmentParams{*path, fileName, thumbnail};
}

} // namespace orvo
