#pragma once

#include <QString>

namespace orvo {

// The state of a media file. Stored by index: never reorder.
enum class MediaFileStatus {
    normal,
    archived,
    deleted,
    uploadedToPellary,
    uploadedToEmr,
    uploadedToFax,
};

QString toName(MediaFileStatus status);
QString toString(MediaFileStatus status);

bool isUploadedToRemote(MediaFileStatus status);

} // namespace orvo
