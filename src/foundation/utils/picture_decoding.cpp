#include "foundation/utils/picture_decoding.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QThread>

namespace orvo {
namespace {

void countThread() {
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        ++PictureDecoding::interfaceThreadDecodes;
    }
}

bool acceptable(const QSize& size) {
    return size.isValid() && size.width() <= PictureDecoding::kMaxSide &&
           size.height() <= PictureDecoding::kMaxSide &&
           qint64(size.width()) * size.height() <= PictureDecoding::kMaxPixels;
}

QImage readScaled(QImageReader& reader, const QSize& target) {
    reader.setAutoTransform(true);
    // The decoder's own allocation bound stays as a second fence (megabytes).
    reader.setAllocationLimit(1024);
    const QSize size = reader.size();
    if (!acceptable(size)) {
        return {};
    }
    if (target.isValid() && (size.width() > target.width() || size.height() > target.height())) {
        reader.setScaledSize(target);
    }
    return reader.read();
}

} // namespace

std::atomic<int> PictureDecoding::interfaceThreadDecodes{0};

QImage PictureDecoding::decodeFile(const QString& path, QSize bound) {
    countThread();
    QImageReader reader(path);
    const QSize size = reader.size();
    const QSize target = size.isValid() ? size.scaled(bound, Qt::KeepAspectRatio) : QSize();
    return readScaled(reader, target.width() < size.width() ? target : QSize());
}

QImage PictureDecoding::decodeCovering(const QByteArray& bytes, QSize cover, int maxSide) {
    countThread();
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > maxSide || size.height() > maxSide) {
        return {};
    }
    const QSize target = size.scaled(cover, Qt::KeepAspectRatioByExpanding);
    QImage image = readScaled(reader, target.width() < size.width() ? target : QSize());
    // Decoders that cannot scale while reading (PNG) are scaled once here, on the worker.
    if (!image.isNull() && image.width() > target.width() && target.width() < size.width()) {
        image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

} // namespace orvo
