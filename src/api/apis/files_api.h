#pragma once

#include "api/http/cancel_token.h"
#include "api/http/form_data.h"
#include "api/http/request_options.h"
#include "domain/json/json.h"
#include "foundation/async/task.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvo {

struct UploadFileRequest {
    qint64 recipientOrvoId = 0;
    QString filePath; // the encrypted file
};

// The tags of a cloud-store upload; a tag goes as its name.
enum class UploadFileToPellary { barcode };
QString toName(UploadFileToPellary tag);
QString toString(UploadFileToPellary tag); // "UploadFileToPellary.barcode"

struct UploadFileToPellaryRequest {
    QString username;
    QString password; // a secret, never logged
    QString uploadUuid;
    qint64 pellaryOrvoId = 0;
    QString filePath; // the encrypted file
    Json uploadedBy = Json::object();
    // The media file's name and its upload map (`MediaFileEntity::toUploadMap`).
    QString mediaFileName;
    Json mediaFile = Json::object();
    QList<UploadFileToPellary> tags;
};

struct UploadFileToEmrRequest {
    QString username;
    QString password; // a secret, never logged
    QString uploadUuid;
    qint64 pellaryOrvoId = 0;
    QString patientUuid;
    std::optional<QString> hl7id;
    std::optional<QString> patientName;
    QString filePath;
    Json uploadedBy = Json::object();
    QString mediaFileName;
    Json mediaFile = Json::object();
};

// The transfer of encrypted chat files and the uploads of stored files to the
// cloud store, through the process-wide client (NetworkingException without it).
class FilesAPI {
public:
    static constexpr std::chrono::milliseconds kTransferTimeout{600000};

    // POST "/files/put" (multipart "file", "recipient_orvo_id"): the saved name.
    static Task<QString> uploadFile(UploadFileRequest request);
    // POST "/files/get" {"file_name"} into `mediaFolder`/`localName`. `localName`
    // comes from server or peer text, so it must be one plain path component that
    // stays inside the folder. The body goes to a temporary file in the same folder,
    // renamed when complete: a failed, empty or cancelled download leaves nothing.
    // It is not flushed to the disk before the rename.
    // A body past `maxBytes` (0: no bound) fails as it passes the mark.
    // Failures are logged, never thrown; true when the file is in place.
    static Task<bool> getFile(QString fileName, QString mediaFolder, QString localName,
                              std::optional<CancelToken> cancelToken = std::nullopt,
                              ProgressCallback onReceiveProgress = {}, qint64 maxBytes = 0);
    // POST "/files/pellary_upload".
    static Task<> uploadFileToPellary(UploadFileToPellaryRequest request, CancelToken cancelToken);

    // `folder`/`name` when `name` is one safe component inside the canonical folder;
    // throws ArgumentError otherwise.
    static QString confinedPath(const QString& folder, const QString& name);
    // The content type for a local path, "application/octet-stream" when unknown.
    static QString contentTypeFor(const QString& path);
    // Adds a form value: texts as they are, numbers and booleans as text, nulls left
    // out, maps as key[inner], lists of plain values as key[] fields.
    static void addFormValue(FormData& form, const QString& key, const Json& value);
    // The form of `uploadFileToPellary` (without reading the file when `withFile` is false).
    static FormData pellaryForm(const UploadFileToPellaryRequest& request, bool withFile = true);
    static FormData emrForm(const UploadFileToEmrRequest& request, bool withFile = true);
};

} // namespace orvo
