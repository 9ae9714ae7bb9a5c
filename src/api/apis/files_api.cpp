/*
 * Uploads files as multipart forms and downloads them into a media folder. For uploads,
 * addFormValue flattens nested JSON into bracketed field names, and the pellary and EMR forms
 * share a set of parts through addCommonParts. A download runs in a fixed order: confinedPath
 * checks the local name, the body streams into a temporary beside the target, and moveIntoPlace
 * renames it once it is complete. getFile logs failures and returns false, while the uploads let
 * them reach the caller.
 */
#include "api/apis/files_api.h"

#include "api/http/http_error.h"
#include "api/networking/networking.h"
#include "domain/device/device_info_service.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUuid>

#include <filesystem>
#include <system_error>

namespace orvo {
namespace {

// Empty while the service is not initialised; the form then still carries the field, with no
// value.
QString deviceUuid() {
    return DeviceInfoService::isInitialised() ? DeviceInfoService::deviceInfo().deviceId : QString();
}

// A null uploadedBy or mediaFile adds no field, while the three text fields are added even when
// empty. The form holds the password from here on and is as secret as the request.
void addCommonParts(FormData& form, const Json& uploadedBy, const QString& username, const QString& password,
                    const Json& mediaFile) {
    FilesAPI::addFormValue(form, QStringLiteral("uploaded_by"), uploadedBy);
    form.addField(QStringLiteral("username"), username);
    form.addField(QStringLiteral("password"), password);
    FilesAPI::addFormValue(form, QStringLiteral("media_file"), mediaFile);
    form.addField(QStringLiteral("device_uuid"), deviceUuid());
}

// A hidden name beside the target, so a download exists under its own name only
// once complete.
QString temporaryBeside(const QString& target) {
    // The temporary shares the target's folder so that the final rename stays within one file
    // system. The fresh UUID keeps two downloads of the same target from writing to one file.
    return QFileInfo(target).absolutePath() + QStringLiteral("/.download-") +
           QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
}

// Moves a complete, non-empty download into place. Empty on success, else the
// reason; the temporary is gone either way.
QString moveIntoPlace(const QString& temporary, const QString& target) {
    // The error_code overloads report instead of throwing, which leaves room to remove the
    // temporary. The error is tested before the size, since the size means nothing after a
    // failure.
    std::error_code error;
    const auto size = std::filesystem::file_size(temporary.toStdString(), error);
    if (error || size == 0) {
        QFile::remove(temporary);
        return error ? QStringLiteral("Cannot write the downloaded file")
                     : QStringLiteral("The download has no data");
    }
    // The rename replaces a file already at the target, so a repeated download takes the place of
    // the older copy.
    std::filesystem::rename(temporary.toStdString(), target.toStdString(), error);
    if (error) {
        QFile::remove(temporary);
        return QStringLiteral("Cannot write the downloaded file");
    }
    return {};
}

} // namespace

QString toName(UploadFileToPellary tag) {
    // There is no default case, so a compiler that checks switches points here when a tag is
    // added. Without a case of its own, a new tag would go out as "barcode".
    switch (tag) {
    case UploadFileToPellary::barcode:
        break;
    }
    return QStringLiteral("barcode");
}

QString toString(UploadFileToPellary tag) {
    return QStringLiteral("UploadFileToPellary.") + toName(tag);
}

// Checks the name as text first and then the resulting path on disk. It throws ArgumentError when
// either check fails, and it creates the folder on the way.
QString FilesAPI::confinedPath(const QString& folder, const QString& name) {
    // Refuses "../x", "a/b", "C:x" and ".hidden", and also "a..b". The ban on a leading dot keeps
    // stored files apart from the ".download-" temporaries.
    const bool plain = !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
                       !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0)) &&
                       !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1String("..")) &&
                       !QDir::isAbsolutePath(name) && !name.contains(QLatin1Char(':'));
    if (!plain) {
        throw ArgumentError(QStringLiteral("The file name is not a plain file name"));
    }
    // Must come before the next step: canonicalFilePath returns an empty text for a folder that
    // does not exist. mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) {
        throw ArgumentError(QStringLiteral("The media folder cannot be created"));
    }
    // Links in the folder's own path are resolved here, so the comparison below sets one resolved
    // path against another and a linked media folder still works.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString path = canonicalFolder + QLatin1Char('/') + name;
    const QFileInfo info(path);
    // A link already at that name could point out of the folder.
    if (info.isSymLink() || QFileInfo(info.absolutePath()).canonicalFilePath() != canonicalFolder) {
        throw ArgumentError(QStringLiteral("The file name leaves the media folder"));
    }
    return path;
}

// Goes by the extension alone, without opening the file: "scan.pdf" gives "application/pdf". An
// unknown extension gives the general binary type.
QString FilesAPI::contentTypeFor(const QString& path) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return !type.isValid() || type.isDefault() ? QStringLiteral("application/octet-stream") : type.name();
}

// Calls itself for nested values, adding one bracket per level:
// {"pellary_orvo_id":5,"tags":["barcode"]} under upload_target gives
// upload_target[pellary_orvo_id]=5 and upload_target[tags][]=barcode. Null, an empty object and an
// empty array add no field.
void FilesAPI::addFormValue(FormData& form, const QString& key, const Json& value) {
    if (value.is_null()) {
        return;
    }
    if (value.is_string()) {
        form.addField(key, json::toQString(value));
    } else if (value.is_boolean()) {
        form.addField(key, value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false"));
    } else if (value.is_number()) {
        form.addField(key, json::dump(value));
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            addFormValue(form, key + QLatin1Char('[') + QString::fromStdString(it.key()) + QLatin1Char(']'),
                         it.value());
        }
    } else if (value.is_array()) {
        int index = 0;
        for (const Json& element : value) {
            // Nested elements get an index so that the fields of one element stay together; plain
            // ones share "[]". The index counts both kinds: ["x",{"a":1}] under k gives k[]=x and
            // k[1][a]=1.
            if (element.is_object() || element.is_array()) {
                addFormValue(form, key + QLatin1Char('[') + QString::number(index) + QLatin1Char(']'),
                             element);
            } else {
                addFormValue(form, key + QStringLiteral("[]"), element);
            }
            ++index;
        }
    }
}

Task<QString> FilesAPI::uploadFile(UploadFileRequest request) {
    const auto networking = Networking::requireInstance();
    FormData form;
    form.addFile(
        FormFile::fromPath(QStringLiteral("file"), request.filePath, contentTypeFor(request.filePath)));
    form.addField(QStringLiteral("recipient_orvo_id"), QString::number(request.recipientOrvoId));
    const ResponseData reply =
        co_await networking->postRawForm(QStringLiteral("/files/put"), std::move(form), kTransferTimeout);
    const Json* body = std::get_if<Json>(&reply);
    // Reported as JsonReadError, like a missing key, so the caller meets one kind of error for an
    // unusable reply.
    if (!body) {
        throw JsonReadError(QStringLiteral("saved_file_name"),
                            QStringLiteral("the reply is not a JSON object"));
    }
    co_return json::requireString(*body, "saved_file_name");
}

// True means the complete file is in place under its own name. Exceptions, a refused local name
// included, are caught and end as false.
Task<bool> FilesAPI::getFile(QString fileName, QString mediaFolder, QString localName,
                             std::optional<CancelToken> cancelToken, ProgressCallback onReceiveProgress,
                             qint64 maxBytes) {
    try {
        const QString target = confinedPath(mediaFolder, localName);
        const auto networking = Networking::requireInstance();
        // The body streams into the temporary as it arrives (written only for a
        // successful reply), so a large file is never held in memory whole.
        const QString temporary = temporaryBeside(target);
        Options options;
        options.responseType = ResponseType::bytes;
        options.receiveTimeout = kTransferTimeout;
        options.downloadPath = temporary;
        // A copy of what the server keeps: the store checks it against its row before
        // trusting one a power loss may have torn, and fetches it again.
        options.flushDownload = false;
        options.maxDownloadBytes = maxBytes;
        // The inner try removes a partly written temporary, then passes the error on to the outer
        // handler for logging.
        try {
            co_await networking->postRaw(QStringLiteral("/files/get"),
                                         Json{{"file_name", fileName.toStdString()}}, options, cancelToken,
                                         std::move(onReceiveProgress));
        } catch (...) {
            QFile::remove(temporary);
            throw;
        }
        // An answer without a body is no copy of the file: nothing is written.
        if (QFileInfo(temporary).size() == 0) {
            QFile::remove(temporary);
            AppLog::warn(QStringLiteral("Data is null for file \"") + fileName + QLatin1Char('"'));
            co_return false;
        }
        const QString failure = moveIntoPlace(temporary, target);
        if (!failure.isEmpty()) {
            // Caught by the handler below, so the reason lands in the log and the caller gets
            // false.
            throw StateError(failure);
        }
        co_return true;
    } catch (...) {
        // The token decides, not the exception: whatever fails after a cancel is logged as a
        // cancellation, at warning level.
        if (cancelToken && cancelToken->isCancelled()) {
            AppLog::warn(QStringLiteral("Networking.instance.downloadRawFile: Downloading was canceled."));
        } else {
            AppLog::error(QStringLiteral("Networking.instance.downloadRawFile"), std::current_exception());
        }
    }
    co_return false;
}

FormData FilesAPI::pellaryForm(const UploadFileToPellaryRequest& request, bool withFile) {
    FormData form;
    form.addField(QStringLiteral("upload_type"), QStringLiteral("pellary"));
    form.addField(QStringLiteral("upload_uuid"), request.uploadUuid);
    Json target{{"pellary_orvo_id", request.pellaryOrvoId}};
    // Without tags the key is not set at all.
    if (!request.tags.isEmpty()) {
        Json tags = Json::array();
        for (UploadFileToPellary tag : request.tags) {
            tags.push_back(toName(tag).toStdString());
        }
        target["tags"] = std::move(tags);
    }
    addFormValue(form, QStringLiteral("upload_target"), target);
    addCommonParts(form, request.uploadedBy, request.username, request.password, request.mediaFile);
    if (withFile) {
        FormFile file =
            FormFile::fromPath(QStringLiteral("file"), request.filePath, contentTypeFor(request.filePath));
        // The form carries the media name, not the name of the local file, while the content type
        // still comes from the local path.
        file.fileName = request.mediaFileName;
        form.addFile(std::move(file));
    }
    return form;
}

FormData FilesAPI::emrForm(const UploadFileToEmrRequest& request, bool withFile) {
    FormData form;
    form.addField(QStringLiteral("upload_uuid"), request.uploadUuid);
    Json target = Json::object();
    target["pellary_orvo_id"] = request.pellaryOrvoId;
    target["type"] = "patient";
    target["uuid"] = request.patientUuid.toStdString();
    target["hl7id"] = json::str(request.hl7id);
    target["name"] = json::str(request.patientName);
    // Becomes fields such as emr_target[type]=patient and emr_target[uuid]; an entry that is null
    // would leave no field.
    addFormValue(form, QStringLiteral("emr_target"), target);
    addCommonParts(form, request.uploadedBy, request.username, request.password, request.mediaFile);
    if (withFile) {
        FormFile file =
            FormFile::fromPath(QStringLiteral("file"), request.filePath, contentTypeFor(request.filePath));
        file.fileName = request.mediaFileName;
        form.addFile(std::move(file));
    }
    return form;
}

Task<> FilesAPI::uploadFileToPellary(UploadFileToPellaryRequest request, CancelToken cancelToken) {
    const auto networking = Networking::requireInstance();
    // std::nullopt stands where uploadFile passes kTransferTimeout, so this upload names no
    // timeout of its own.
    co_await networking->postRawForm(QStringLiteral("/files/pellary_upload"), pellaryForm(request),
                                     std::nullopt, std::move(cancelToken));
}

} // namespace orvo
