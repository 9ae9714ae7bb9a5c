#pragma once

#include <QString>

namespace orvo {

// The sort order of file lists.
enum class MediaFileOrder {
    modified,
    name,
    size,
    type,
};

QString toName(MediaFileOrder order);
QString toString(MediaFileOrder order);

} // namespace orvo
