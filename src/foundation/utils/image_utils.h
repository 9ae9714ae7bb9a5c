#pragma once

#include "foundation/async/task.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvo {

// Pixel sizes, down-scaling and JPEG re-encoding before upload, and the
// server's default avatars. Decoding and encoding run on a worker thread.
class ImageUtils {
public:
    // The width and height of the decoded image file. Throws FormatException
    // when it does not decode.
    static Task<QSizeF> getImageSize(QString path);
    // The size scaled down, aspect kept, so that its longest side is at most
    // `maxSide`; unchanged when it already is.
    static QSizeF ensureImageSize(const QSizeF& size, double maxSide);
    // The file's bytes when its longest side is at most `maxSide`; otherwise
    // the image scaled down (nearest neighbour, sides truncated) and encoded
    // as JPEG of `quality`, absent when the encoder gave nothing. Throws
    // FormatException when the file does not decode.
    static Task<std::optional<QByteArray>> resizeImageFileBytesIfNeeded(QString path, double maxSide,
                                                                        int quality);
    // True for no address, an empty one, or one of the server's default avatars.
    static bool isNullOrDefault(const std::optional<QString>& avatarUrl);
    // The file names of the server's two default avatar pictures (a setting).
    static QStringList defaultAvatarFileNames();
};

} // namespace orvo
