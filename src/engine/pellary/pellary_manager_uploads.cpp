// Copies of stored files for the cloud store and for an EMR: each upload gets its
// own encrypted copy readable by the account and by the user, an upload row and
// a status log, and shares one cancel token with every other running upload.
#include "api/apis/emr_api.h"
#include "api/apis/files_api.h"
#include "api/http/http_error.h"
#include "database/repositories/media_files_repository.h"
#include "domain/device/device_info_service.h"
#include "engine/media/media_file_manager.h"
#include "engine/pellary/pellary_manager.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "messaging/session/crypto_key_provider.h"
#include "messaging/sip/sip_util.h"

#include <QDateTime>

namespace orvo {

namespace {

// For log lines: a missing path prints as an empty pair of quotes, so its absence stays visible.
QString quoted(const std::optional<QString>& path) {
    return QLatin1Char('"') + path.value_or(QString()) + QLatin1Char('"');
}

// Decides whether a failure counts as a cancellation, by rethrowing it to sort it by type. A
// cancelled token is enough for any failure, since a stopped transfer may surface as some other
// error.
bool isCancellation(std::exception_ptr failure, const CancelToken& token) {
    try {
        // `failure` must not be null, as rethrowing a null pointer is undefined; both callers come
        // here only after testing it.
        std::rethrow_exception(failure);
    } catch (const UploadCancelledException&) {
        return true;
    } catch (const HttpError& e) {
        return e.kind() == HttpErrorKind::cancel || token.isCancelled();
    } catch (...) {
        return token.isCancelled();
    }
}

// An empty path is treated like a missing one. `what` ends the message, as in "The media file has
// no decrypted path".
QString requiredPath(const std::optional<QString>& path, const char* what) {
    if (!path || path->isEmpty()) {
        throw StateError(QStringLiteral("The media file has no ") + QLatin1String(what));
    }
    return *path;
}

} // namespace

Json UploadedByInfo::toMap() const {
    Json map = Json::object();
    // Kept as a number here, while the chat documents write their ids as text.
    map["orvo_id"] = orvoId;
    map["user_agent"] = json::str(userAgent);
    map["user_email"] = json::str(userEmail);
    map["user_name"] = json::str(userName);
    return map;
}

void PellaryManager::setUploadServices(std::shared_ptr<MediaFileManager> media,
                                       std::shared_ptr<CryptoKeyProvider> keys) {
    // Both services are needed before any upload method is called; until then those methods throw
    // through media().
    m_media = std::move(media);
    m_keys = std::move(keys);
}

MediaFileManager& PellaryManager::media() const {
    // Tests the keys as well as the store it returns, so one call at the start of an upload
    // vouches for both members.
    if (!m_media || !m_keys) {
        throw StateError(QStringLiteral("PellaryManager has no media store for uploads"));
    }
    return *m_media;
}

UploadedByInfo PellaryManager::uploadedBy() const {
    // Read from the user and the current name order at each call, so a changed order shows in the
    // next upload. The user agent field is filled with the device id key.
    return UploadedByInfo{m_user.orvoId, DeviceInfoService::buildDeviceIdKey(), m_user.email,
                          m_user.formatName(m_nameOrder)};
}

// Returns the account's pair first and the user's own second. Both have the same type, so the
// compiler would not notice a swap; callers unpack them as [account, own].
Task<std::pair<ContactKeyPairEntity, ContactKeyPairEntity>>
PellaryManager::uploadKeyPairs(qint64 accountOrvoId) {
    // Called only for its check: it throws before m_keys is dereferenced below.
    media();
    ContactKeyPairEntity account = co_await m_keys->keyPair(accountOrvoId, OrvoContactType::user, QString());
    // The local shared pointer keeps the instance alive while its keys are read.
    const std::shared_ptr<CryptoUtil> crypto = CryptoUtil::instance();
    if (!crypto) {
        throw StateError(QStringLiteral("CryptoUtil not initialized"));
    }
    // The user's own pair is put together from the running CryptoUtil instead of being asked of
    // the key provider.
    ContactKeyPairEntity own{std::nullopt, m_user.orvoId, crypto->privateKeyPem(), crypto->publicKeyPem(),
                             CryptoUtil::generateMd5(crypto->publicKeyPem())};
    co_return std::pair{std::move(account), std::move(own)};
}

Task<MediaFileUploadEntity> PellaryManager::storeNewUpload(MediaFileUploadEntity upload) {
    // The row goes in first because the status-log row below refers to its id. Callers must carry
    // on with the returned entity, which has that id; the one they passed in was moved away.
    MediaFileUploadEntity stored = co_await MediaFilesRepository::upsertMediaFileUpload(std::move(upload));
    AppLog::info(QStringLiteral("Inserting media file upload status logs for upload #") +
                 QString::number(stored.id.value_or(0)) + QStringLiteral(" ..."));
    co_await MediaFilesRepository::upsertMediaFileStatusLog(MediaFileUploadStatusLogEntity{
        std::nullopt, stored.id.value_or(0), QDateTime::currentDateTime(), MediaFileUploadStatus::created});
    co_return stored;
}

Task<MediaFileUploadEntity> PellaryManager::updateMediaFileUploadStatus(MediaFileUploadEntity upload,
                                                                        MediaFileUploadStatus status) {
    AppLog::info(QStringLiteral("Media file upload ") + QString::number(upload.id.value_or(0)) +
                 QStringLiteral(" status change to ") + toString(status));
    // A new log row is added for each change, with no id of its own, so the history of an upload
    // builds up while its own row is overwritten below.
    co_await MediaFilesRepository::upsertMediaFileStatusLog(MediaFileUploadStatusLogEntity{
        std::nullopt, upload.id.value_or(0), QDateTime::currentDateTime(), status});
    // Set before the row is stored, so the returned entity has the new status; callers that
    // continue should replace theirs with it.
    upload.status = status;
    co_return co_await MediaFilesRepository::upsertMediaFileUpload(std::move(upload));
}

Task<bool> PellaryManager::queueUploadToPellary(qint64 accountOrvoId, MediaFileEntity mediaFile) {
    // Fetched first, so missing services throw before a copy is made or a row is written.
    MediaFileManager& store = media();
    if (!mediaFile.checksum) {
        throw StateError(QStringLiteral("The media file has no checksum"));
    }
    // The search is by content: neither the account nor the share type is compared here, so a
    // running upload of the same bytes for another account also makes this one return false.
    const std::vector<MediaFileUploadEntity> same =
        co_await MediaFilesRepository::findAllUploadsByMediaFileChecksum(*mediaFile.checksum);
    for (const MediaFileUploadEntity& upload : same) {
        // Only an upload still in progress blocks a new one. Rows in any other state are passed
        // over, so a file can be queued again later.
        if (isUploadingStatus(upload.status)) {
            AppLog::info(QStringLiteral("Skip uploading media file ") +
                         QString::number(mediaFile.id.value_or(0)) +
                         QStringLiteral(" since it is already in the queue for upload"));
            co_return false;
        }
    }
    AppLog::info(QStringLiteral("Copy media file #") + QString::number(mediaFile.id.value_or(0)) +
                 QLatin1Char(' ') + quoted(mediaFile.decryptedFilePath) + QStringLiteral(" to Pellary ") +
                 QString::number(accountOrvoId));
    const auto [account, own] = co_await uploadKeyPairs(accountOrvoId);
    // The copy is made from the decrypted file because it is to be encrypted anew for the two key
    // pairs. The original's row is not touched.
    const MediaFileEntity copy = co_await store.createFile(
        requiredPath(mediaFile.decryptedFilePath, "decrypted path"), mediaFile.fileName, std::nullopt,
        MediaFileStatus::uploadedToPellary, mediaFile.thumbnail, account, own, false, false, false);
    AppLog::info(QStringLiteral("Copy of #") + QString::number(mediaFile.id.value_or(0)) +
                 QStringLiteral(" is created with #") + QString::number(copy.id.value_or(0)) +
                 QLatin1Char(' ') + quoted(copy.decryptedFilePath) +
                 QStringLiteral(" created, placing media file upload..."));
    MediaFileUploadEntity upload;
    upload.uploadUuid = SipUtil::generateCallId();
    upload.pellaryOrvoId = accountOrvoId;
    upload.shareType = MediaFileUploadShareType::pellary;
    // The upload points to the copy, not to the original; sendUploadToPellary() loads the file by
    // this id.
    upload.mediaFileId = copy.id.value_or(0);
    // For account 42 this is {"pellary_orvo_id":42}.
    upload.rawUploadTargetJson = json::dump(Json{{"pellary_orvo_id", accountOrvoId}});
    upload.status = MediaFileUploadStatus::created;
    // The original's checksum, not the copy's: the search at the top uses the original's, so this
    // is what lets a second call for the same file find this row.
    upload.checksum = *mediaFile.checksum;
    const MediaFileUploadEntity stored = co_await storeNewUpload(std::move(upload));
    // The log thus gets two rows, created and then pendingUpload. Nothing is sent here; that is
    // left to sendUploadToPellary().
    co_await updateMediaFileUploadStatus(stored, MediaFileUploadStatus::pendingUpload);
    co_return true;
}

// Ends in one of two ways: a missing local file is stored as localFileNotFound and returned
// normally, while a failure of the transfer is stored and then thrown.
Task<MediaFileUploadEntity> PellaryManager::sendUploadToPellary(MediaFileUploadEntity upload) {
    // Taken at the start: a cancel while the copy is still being prepared stops it too.
    const CancelToken token = m_uploadCancelToken;
    MediaFileManager& store = media();
    const QString copyId = QString::number(upload.mediaFileId);
    AppLog::info(QStringLiteral("Prepare to upload file ") + copyId);
    std::optional<MediaFileEntity> copy = co_await store.getPreparedMediaFileById(upload.mediaFileId);
    // A deleted copy is treated like a missing one, even if its row still exists.
    if (!copy || copy->status == MediaFileStatus::deleted) {
        AppLog::warn(QStringLiteral("Media file for upload ") + copyId + QStringLiteral(" is not found"));
        co_return co_await updateMediaFileUploadStatus(std::move(upload),
                                                       MediaFileUploadStatus::localFileNotFound);
    }
    bool prepared = copy->canBeOpened();
    if (!prepared) {
        // A second attempt for a copy that cannot be opened yet. An error here is only logged:
        // `prepared` stays false, and the upload ends below as localFileNotFound.
        try {
            AppLog::info(QStringLiteral("Prepare media file ") + copyId);
            copy = co_await store.getPreparedMediaFile(*copy);
            prepared = copy->canBeOpened();
            if (!prepared) {
                AppLog::warn(QStringLiteral("Prepared media file ") + copyId +
                             QStringLiteral(" is not found"));
            }
        } catch (...) {
            AppLog::error(QStringLiteral("Error while preparing media file ") + copyId,
                          std::current_exception());
        }
    }
    // The encrypted file is what gets sent, so a copy that opens but has no encrypted path cannot
    // be uploaded either.
    if (!prepared || !copy->encryptedFilePath) {
        co_return co_await updateMediaFileUploadStatus(std::move(upload),
                                                       MediaFileUploadStatus::localFileNotFound);
    }
    upload = co_await updateMediaFileUploadStatus(std::move(upload), MediaFileUploadStatus::uploading);
    AppLog::info(QStringLiteral("Uploading media file ") + copyId + QStringLiteral(" to cloud"));
    // The failure is carried out of the handler because a coroutine may not co_await inside a
    // catch block, and storing the failed status needs a co_await.
    std::exception_ptr failure;
    try {
        // Built inside: any failure after "uploading" must still end the upload failed.
        UploadFileToPellaryRequest request;
        request.username = m_user.email;
        request.uploadUuid = upload.uploadUuid;
        request.pellaryOrvoId = upload.pellaryOrvoId;
        request.filePath = *copy->encryptedFilePath;
        request.uploadedBy = uploadedBy().toMap();
        request.mediaFileName = copy->fileName;
        request.mediaFile = copy->toUploadMap();
        // The tag is for documents with the extension yml in any letter case: "YML" matches,
        // "yaml" does not.
        if (copy->mediaType == MediaFileType::document &&
            copy->fileExt.compare(QLatin1String("yml"), Qt::CaseInsensitive) == 0) {
            request.tags = {UploadFileToPellary::barcode};
        }
        // Catches a cancel that came during preparation, before any request is started; the token
        // passed on below covers the transfer itself.
        if (token.isCancelled()) {
            throw UploadCancelledException();
        }
        co_await FilesAPI::uploadFileToPellary(std::move(request), token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        AppLog::info(QStringLiteral("Upload media file ") + copyId +
                     QStringLiteral(" to cloud successfully"));
        co_return co_await updateMediaFileUploadStatus(std::move(upload),
                                                       MediaFileUploadStatus::uploadedToCloud);
    }
    const bool cancelled = isCancellation(failure, token);
    if (cancelled) {
        AppLog::error(QStringLiteral("Upload media file ") + copyId +
                      QStringLiteral(" to cloud is cancelled"));
    } else {
        AppLog::error(QStringLiteral("Failed to upload media file ") + copyId + QStringLiteral(" to cloud"),
                      failure);
    }
    // Stored before throwing, so the row does not stay at uploading once the caller has the
    // exception.
    co_await updateMediaFileUploadStatus(std::move(upload), MediaFileUploadStatus::uploadToCloudFailed);
    // A cancellation is passed on too, so the upload pass stops instead of going on.
    if (cancelled) {
        // The failure may have been an HttpError or something else; callers get this one type for
        // every cancellation.
        throw UploadCancelledException();
    }
    // Rethrown as it was caught, so the caller sees the original type and message.
    std::rethrow_exception(failure);
}

// Makes the copy, stores the upload and sends it in the same call. There is no search for a
// running upload, so each call creates a new copy and row. Errors before the transfer, such as a
// missing path or key, still reach the caller.
Task<MediaFileUploadEntity> PellaryManager::uploadFileToEmr(qint64 accountOrvoId, QString fileName,
                                                            MediaFileEntity mediaFile, QString hl7Id,
                                                            QString patientName, QString patientUuid) {
    MediaFileManager& store = media();
    // Tested before the keys are fetched, so a file without a decrypted path fails with nothing
    // created.
    const QString source = requiredPath(mediaFile.decryptedFilePath, "decrypted path");
    AppLog::info(QStringLiteral("Copy media file #") + QString::number(mediaFile.id.value_or(0)) +
                 QLatin1Char(' ') + source + QStringLiteral(" to EMR ") + patientUuid);
    const auto [account, own] = co_await uploadKeyPairs(accountOrvoId);
    const MediaFileEntity copy =
        co_await store.createFile(source, fileName, std::nullopt, MediaFileStatus::uploadedToEmr,
                                  mediaFile.thumbnail, account, own, false, false, false);
    AppLog::info(QStringLiteral("Copy of #") + QString::number(mediaFile.id.value_or(0)) +
                 QStringLiteral(" is created with #") + QString::number(copy.id.value_or(0)) +
                 QLatin1Char(' ') + quoted(copy.decryptedFilePath) +
                 QStringLiteral(" created, placing media file upload..."));
    MediaFileUploadEntity upload;
    upload.uploadUuid = SipUtil::generateCallId();
    upload.pellaryOrvoId = accountOrvoId;
    upload.shareType = MediaFileUploadShareType::emr;
    upload.mediaFileId = copy.id.value_or(0);
    // uploadToEmr() rebuilds its request from this text, so the keys must match the ones it reads
    // there.
    Json target = Json::object();
    target["pellary_orvo_id"] = accountOrvoId;
    target["type"] = "patient";
    target["uuid"] = json::str(patientUuid);
    target["hl7id"] = json::str(hl7Id);
    target["name"] = json::str(patientName);
    upload.rawUploadTargetJson = json::dump(target);
    upload.status = MediaFileUploadStatus::created;
    upload.checksum = copy.checksum.value_or(QString());
    MediaFileUploadEntity stored = co_await storeNewUpload(std::move(upload));
    // Goes straight from created to uploading, with no pendingUpload step between, as nothing
    // waits in a queue.
    co_return co_await uploadToEmr(std::move(stored));
}

// Unlike sendUploadToPellary(), it reports a failed transfer through the returned status and does
// not throw it, so callers have to look at the status.
Task<MediaFileUploadEntity> PellaryManager::uploadToEmr(MediaFileUploadEntity upload) {
    // Taken at the start: a cancel while the copy is still being prepared stops it too.
    const CancelToken token = m_uploadCancelToken;
    MediaFileManager& store = media();
    const QString copyId = QString::number(upload.mediaFileId);
    const std::optional<MediaFileEntity> copy = co_await store.getPreparedMediaFileById(upload.mediaFileId);
    // One look at the prepared copy decides; there is no second attempt to prepare it here.
    if (!copy || !copy->encryptedFilePath || copy->status == MediaFileStatus::deleted) {
        co_return co_await updateMediaFileUploadStatus(std::move(upload),
                                                       MediaFileUploadStatus::localFileNotFound);
    }
    upload = co_await updateMediaFileUploadStatus(std::move(upload), MediaFileUploadStatus::uploading);
    std::exception_ptr failure;
    try {
        // Parsed inside the try, so a target that cannot be read ends the upload as failed instead
        // of leaving it at uploading.
        const Json target = json::parse(upload.rawUploadTargetJson);
        UploadFileToEmrRequest request;
        request.username = m_user.email;
        request.uploadUuid = upload.uploadUuid;
        // at() throws when the key is missing, so the account and the patient's uuid are required;
        // hl7id and name fall back to an empty string through value().
        request.pellaryOrvoId = target.at("pellary_orvo_id").get<qint64>();
        request.patientUuid = QString::fromStdString(target.at("uuid").get<std::string>());
        request.hl7id = QString::fromStdString(target.value("hl7id", std::string()));
        request.patientName = QString::fromStdString(target.value("name", std::string()));
        request.filePath = *copy->encryptedFilePath;
        request.uploadedBy = uploadedBy().toMap();
        request.mediaFileName = copy->fileName;
        request.mediaFile = copy->toUploadMap();
        if (token.isCancelled()) {
            throw UploadCancelledException();
        }
        co_await EmrAPI::uploadFileToEmr(std::move(request), token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        AppLog::info(QStringLiteral("Upload file #") + copyId + QStringLiteral(" to cloud successfully"));
        co_return co_await updateMediaFileUploadStatus(std::move(upload),
                                                       MediaFileUploadStatus::uploadedToCloud);
    }
    // The distinction only changes the log line: a cancelled and a failed upload both end as
    // uploadToCloudFailed.
    if (isCancellation(failure, token)) {
        AppLog::error(QStringLiteral("Upload file ") + copyId + QStringLiteral(" to cloud is cancelled"));
    } else {
        AppLog::error(QStringLiteral("Failed to upload file ") + copyId + QStringLiteral(" to cloud"),
                      failure);
    }
    co_return co_await updateMediaFileUploadStatus(std::move(upload),
                                                   MediaFileUploadStatus::uploadToCloudFailed);
}

void PellaryManager::cancelAllUploads() {
    // The order matters: running uploads hold copies of this token, so it is cancelled first and
    // then replaced. Replaced first, the cancel would hit a fresh token that no upload holds; not
    // replaced, every later upload would start out cancelled.
    m_uploadCancelToken.cancel(UploadCancelledException().toString());
    m_uploadCancelToken = CancelToken();
}

} // namespace orvo
