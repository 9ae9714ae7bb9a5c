/*
 * Measures image files, re-encodes oversized ones as smaller JPEGs, and recognizes addresses of
 * default avatars. The two file methods hand their reading, decoding and encoding to runOnWorker
 * and await the result. Both decode through decodeFile, so they agree on the orientation of a
 * picture.
 */
#include "foundation/utils/image_utils.h"

#include "foundation/utils/format_exception.h"
#include "foundation/utils/run_on_worker.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <stdexcept>

namespace orvo {
namespace {

QImage decodeFile(const QString& path) {
    QImageReader reader(path);
    // A photo's orientation tag is applied: sizes and output are as the picture is seen.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        throw FormatException(QStringLiteral("Cannot decode the image: ") + reader.errorString());
    }
    return image;
}

QImage flattenOntoWhite(const QImage& image) {
    QImage out(image.size(), QImage::Format_RGB32);
    // A new QImage has uninitialized pixels and drawImage blends over what is there, so the fill
    // must come first.
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, image);
    painter.end();
    return out;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("Cannot read the image file: " + file.errorString().toStdString());
    }
    return file.readAll();
}

} // namespace

Task<QSizeF> ImageUtils::getImageSize(QString path) {
    // The path is captured by value, so the closure has its own copy on the worker thread.
    co_return co_await detail::runOnWorker([path] { return QSizeF(decodeFile(path).size()); });
}

QSizeF ImageUtils::ensureImageSize(const QSizeF& size, double maxSide) {
    if (std::max(size.width(), size.height()) <= maxSide) {
        return size;
    }
    // The smaller ratio belongs to the longer side: 4000 x 3000 with maxSide 1280 gives min(0.32,
    // 0.427), so 1280 x 960.
    const double ratio = std::min(maxSide / size.width(), maxSide / size.height());
    return QSizeF(size.width() * ratio, size.height() * ratio);
}

Task<std::optional<QByteArray>> ImageUtils::resizeImageFileBytesIfNeeded(QString path, double maxSide,
                                                                         int quality) {
    co_return co_await detail::runOnWorker([path, maxSide, quality]() -> std::optional<QByteArray> {
        const QImage image = decodeFile(path);
        // A small enough picture keeps its original bytes and format; it is decoded only to learn
        // its size.
        if (std::max(image.width(), image.height()) <= maxSide) {
            return readFile(path);
        }
        const QSizeF target = ensureImageSize(QSizeF(image.size()), maxSide);
        // The target already has the right proportions, so Qt need not keep them again. The casts
        // drop fractions: 1000 x 333 with maxSide 500 becomes 500 x 166.
        const QImage scaled =
            image.scaled(static_cast<int>(target.width()), static_cast<int>(target.height()),
                         Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // JPEG has no transparency: transparent pixels go onto white, not black.
        const QImage opaque = scaled.hasAlphaChannel() ? flattenOntoWhite(scaled) : scaled;
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!opaque.save(&buffer, "JPEG", quality) || bytes.isEmpty()) {
            return std::nullopt;
        }
        return bytes;
    });
}

bool ImageUtils::isNullOrDefault(const std::optional<QString>& avatarUrl) {
    if (!avatarUrl || avatarUrl->isEmpty()) {
        return true;
    }
    const QStringList defaults = defaultAvatarFileNames();
    // Looks for the file name anywhere in the address, so host, path and query do not matter; the
    // comparison is case-sensitive.
    return std::any_of(defaults.cbegin(), defaults.cend(),
                       [&](const QString& name) { return avatarUrl->contains(name); });
}

QStringList ImageUtils::defaultAvatarFileNames() {
    return {QStringLiteral("user-508c3e9f6e9507553a6f417926783c1424403ca836b307e9fddd75af2b1c6121.png"),
            QStringLiteral("group-5101ffee6bd0f2279cfaca695dc9e4832a0e09e3921aa99de0388a3b633abae0.png")};
}

} // namespace orvo
