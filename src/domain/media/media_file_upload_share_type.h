#pragma once

#include <QString>

namespace orvo {

// The target of an upload. Stored by index: never reorder.
enum class MediaFileUploadShareType {
    pellary, // the cloud store
    emr,
    fax,
};

QString toName(MediaFileUploadShareType type);
QString toString(MediaFileUploadShareType type);

} // namespace orvo
