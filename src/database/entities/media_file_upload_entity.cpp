/*
 * Turns upload-status notifications into upload records and moves those records, and the entries
 * of their status log, to and from database rows. A notification is read in one pass that picks
 * the share type, finds the matching target object and maps a numeric code to a status; anything
 * unknown throws, so no half-filled record is returned. The notification carries neither the
 * record's row id nor that of the media file, and copyWith can fill in both afterwards.
 */
#include "database/entities/media_file_upload_entity.h"

#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"
#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

// The text form of a status value in the status message ("null" when absent).
QString statusPart(const Json& status, const char* key) {
    // Strings are returned without JSON quotes and other values in their JSON form, so the number
    // 200 gives "200". A missing key and an explicit null look the same.
    const auto it = status.find(key);
    if (it == status.end() || it->is_null()) {
        return QStringLiteral("null");
    }
    return it->is_string() ? json::toQString(*it) : json::dump(*it);
}

} // namespace

// An absent argument keeps the field, so a status message can be replaced but not cleared. The
// remaining fields, among them the upload uuid, share type and checksum, cannot be changed here.
MediaFileUploadEntity MediaFileUploadEntity::copyWith(std::optional<std::int64_t> newId,
                                                      std::optional<std::int64_t> newMediaFileId,
                                                      std::optional<MediaFileUploadStatus> newStatus,
                                                      std::optional<QString> newStatusMessage) const {
    MediaFileUploadEntity copy = *this;
    if (newId) {
        copy.id = newId;
    }
    if (newMediaFileId) {
        copy.mediaFileId = *newMediaFileId;
    }
    if (newStatus) {
        copy.status = *newStatus;
    }
    if (newStatusMessage) {
        copy.statusMessage = std::move(newStatusMessage);
    }
    return copy;
}

MediaFileUploadEntity MediaFileUploadEntity::fromMap(const Json& payload) {
    MediaFileUploadEntity upload;
    const Json& files = json::requireArray(payload, "media_files");
    // Must come before front(), which is undefined on an empty list.
    if (files.empty()) {
        throw JsonReadError(QStringLiteral("media_files"), QStringLiteral("is empty"));
    }
    // Only the first file is read; further elements of the list are ignored and not checked.
    upload.checksum = json::requireString(json::requireObjectValue(files.front(), "media_files"), "checksum");

    const std::optional<QString> uploadType = json::optionalString(payload, "upload_type");
    const Json* target = nullptr;
    // An absent type compares unequal to each of these texts and ends in the error branch,
    // reported as "null". The comparison is case-sensitive: "EMR" is accepted, "emr" throws.
    if (uploadType == QLatin1String("pellary")) {
        upload.shareType = MediaFileUploadShareType::pellary;
        // The pointer refers into the payload and is used only within this function. The EMR type
        // has its target under a key of its own; the other two share "upload_target".
        target = &json::requireObject(payload, "upload_target");
    } else if (uploadType == QLatin1String("EMR")) {
        upload.shareType = MediaFileUploadShareType::emr;
        target = &json::requireObject(payload, "emr_target");
    } else if (uploadType == QLatin1String("FAX")) {
        upload.shareType = MediaFileUploadShareType::fax;
        target = &json::requireObject(payload, "upload_target");
    } else {
        throw ArgumentError(QStringLiteral("Invalid share type: ") +
                            uploadType.value_or(QStringLiteral("null")));
    }

    upload.uploadUuid = json::requireString(payload, "upload_uuid");
    // The account id arrives as decimal text, not as a JSON number, so it is converted here and
    // rejected when the conversion fails.
    const QString accountText = json::requireString(*target, "pellary_orvo_id");
    bool ok = false;
    upload.pellaryOrvoId = accountText.toLongLong(&ok);
    if (!ok) {
        throw JsonReadError(QStringLiteral("pellary_orvo_id"), QStringLiteral("is not a decimal integer"));
    }
    // The whole target object is kept as text, so fields not read here survive in the database
    // row.
    upload.rawUploadTargetJson = json::dump(*target);

    const Json& status = json::requireObject(payload, "status");
    // The codes form a closed list: 200 and 201 are successes, 400, 401 and 500 errors. Any other
    // code, 404 for example, throws instead of being mapped to a nearby status.
    switch (json::requireInt(status, "code")) {
    case 200:
        upload.status = MediaFileUploadStatus::finalProcessingSuccessful;
        break;
    case 201:
        upload.status = MediaFileUploadStatus::thirdPartySuccess;
        break;
    case 400:
        upload.status = MediaFileUploadStatus::permanentPellaryError;
        break;
    case 401:
        upload.status = MediaFileUploadStatus::thirdPartyError;
        break;
    case 500:
        upload.status = MediaFileUploadStatus::temporaryPellaryError;
        break;
    default:
        throw ArgumentError(QStringLiteral("Unknown upload status code ") + statusPart(status, "code"));
    }
    // All three values go into one arg call, which fills the places in a single pass; with chained
    // calls a "%2" inside the server's message would be replaced too. Message "ok", code 200 and
    // no detail code give "pellary: ok (code: 200, detail code: null)".
    upload.statusMessage =
        QStringLiteral("pellary: %1 (code: %2, detail code: %3)")
            .arg(statusPart(status, "message"), statusPart(status, "code"), statusPart(status, "detailCode"));
    // Zero stands in until the caller knows the media file's row id and sets it through copyWith.
    upload.mediaFileId = 0;
    return upload;
}

MediaFileUploadEntity MediaFileUploadEntity::fromDbMap(const SqlRow& row) {
    MediaFileUploadEntity upload;
    upload.id = row.optionalInteger("id");
    upload.uploadUuid = row.text("upload_uuid");
    upload.pellaryOrvoId = row.integer("pellary_orvo_id");
    upload.shareType = MediaFileUploadShareTypeConverter::decode(row.integer("share_type"));
    upload.mediaFileId = row.integer("media_file_id");
    upload.rawUploadTargetJson = row.text("raw_upload_target_json");
    upload.status = MediaFileUploadStatusConverter::decode(row.integer("status"));
    upload.statusMessage = row.optionalText("status_message");
    upload.checksum = row.text("checksum");
    return upload;
}

// Share type and status are written as enumerator numbers, which fromDbMap decodes again, so
// renumbering those enumerations would change what stored rows mean.
ColumnValues MediaFileUploadEntity::toDbMap() const {
    return {
        {"id", id},
        {"upload_uuid", uploadUuid},
        {"pellary_orvo_id", static_cast<long long>(pellaryOrvoId)},
        {"share_type", static_cast<long long>(shareType)},
        {"media_file_id", static_cast<long long>(mediaFileId)},
        {"raw_upload_target_json", rawUploadTargetJson},
        {"status", static_cast<long long>(status)},
        {"status_message", statusMessage},
        {"checksum", checksum},
    };
}

// Only the id can be replaced; without one the result is a plain copy. Upload id, time and status
// stay as recorded.
MediaFileUploadStatusLogEntity
MediaFileUploadStatusLogEntity::copyWith(std::optional<std::int64_t> newId) const {
    MediaFileUploadStatusLogEntity copy = *this;
    if (newId) {
        copy.id = newId;
    }
    return copy;
}

MediaFileUploadStatusLogEntity MediaFileUploadStatusLogEntity::fromDbMap(const SqlRow& row) {
    MediaFileUploadStatusLogEntity entry;
    entry.id = row.optionalInteger("id");
    entry.uploadId = row.integer("upload_id");
    entry.timestamp = DateTimeConverter::decode(row.integer("timestamp"));
    entry.status = MediaFileUploadStatusConverter::decode(row.integer("status"));
    return entry;
}

// The time goes through the converter that fromDbMap decodes with, and the status number has the
// same meaning as in the upload record's own row.
ColumnValues MediaFileUploadStatusLogEntity::toDbMap() const {
    return {
        {"id", id},
        {"upload_id", static_cast<long long>(uploadId)},
        {"timestamp", static_cast<long long>(DateTimeConverter::encode(timestamp))},
        {"status", static_cast<long long>(status)},
    };
}

} // namespace orvo
