/*
 * Names the states of a media file and tells which of them stand for a finished remote upload.
 */
#include "domain/media/media_file_status.h"

#include "domain/values/enum_names.h"

namespace orvo {
namespace {

constexpr enum_names::Table<6> kMediaFileStatusNames{
    "normal", "archived", "deleted", "uploadedToPellary", "uploadedToEmr", "uploadedToFax"};

} // namespace

QString toName(MediaFileStatus status) {
    return enum_names::name(kMediaFileStatusNames, status);
}

QString toString(MediaFileStatus status) {
    return enum_names::qualified("MediaFileStatus", kMediaFileStatusNames, status);
}

// A new upload target must be added here by hand; otherwise its state counts as not uploaded.
bool isUploadedToRemote(MediaFileStatus status) {
    return status == MediaFileStatus::uploadedToPellary || status == MediaFileStatus::uploadedToEmr ||
           status == MediaFileStatus::uploadedToFax;
}

} // namespace orvo
