/*
 * Names the steps of an upload and sorts them into uploading, failed and finally succeeded. The
 * groups are not a partition: uploadToCloudFailed is in two of them and uploadedToCloud in none.
 */
#include "domain/media/media_file_upload_status.h"

#include "domain/values/enum_names.h"

namespace orvo {
namespace {

constexpr enum_names::Table<12> kMediaFileUploadStatusNames{
    "created",
    "pendingUpload",
    "uploading",
    "uploadToCloudFailed",
    "uploadedToCloud",
    "finalProcessingSuccessful",
    "temporaryPellaryError",
    "targetNotFound",
    "permanentPellaryError",
    "thirdPartySuccess",
    "thirdPartyError",
    "localFileNotFound",
};

using U = MediaFileUploadStatus;

} // namespace

QString toName(MediaFileUploadStatus status) {
    return enum_names::name(kMediaFileUploadStatusNames, status);
}

QString toString(MediaFileUploadStatus status) {
    return enum_names::qualified("MediaFileUploadStatus", kMediaFileUploadStatusNames, status);
}

// A failed cloud upload still counts as uploading, so a caller that must tell the two apart has to
// ask isErrorOccurred as well.
bool isUploadingStatus(MediaFileUploadStatus status) {
    return status == U::created || status == U::pendingUpload || status == U::uploading ||
           status == U::uploadToCloudFailed;
}

bool isErrorOccurred(MediaFileUploadStatus status) {
    return status == U::uploadToCloudFailed || status == U::temporaryPellaryError ||
           status == U::targetNotFound || status == U::permanentPellaryError ||
           status == U::thirdPartyError || status == U::localFileNotFound;
}

// uploadedToCloud is not final: neither this test nor the error test holds for it.
bool isFinalSucceeded(MediaFileUploadStatus status) {
    return status == U::finalProcessingSuccessful || status == U::thirdPartySuccess;
}

} // namespace orvo
