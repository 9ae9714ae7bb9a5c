#pragma once

#include <QString>

namespace orvo {

// The progress of one upload of a media file to the cloud store or a third
// party (EMR, fax). Stored by index: never reorder.
enum class MediaFileUploadStatus {
    created,
    pendingUpload,
    uploading,
    uploadToCloudFailed,
    uploadedToCloud,
    finalProcessingSuccessful,
    temporaryPellaryError,
    targetNotFound,
    permanentPellaryError,
    thirdPartySuccess,
    thirdPartyError,
    localFileNotFound,
};

QString toName(MediaFileUploadStatus status);
QString toString(MediaFileUploadStatus status);

bool isUploadingStatus(MediaFileUploadStatus status);
bool isErrorOccurred(MediaFileUploadStatus status);
bool isFinalSucceeded(MediaFileUploadStatus status);

} // namespace orvo
