#include "foundation/utils/picture_decoding.h"

#include "foundation/utils/image_reader_limit.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace orvo {
namespace {

// A picture is scaled down through strips of about this many bytes at 32 bits a pixel.
constexpr qint64 kStripBytes = 8LL * 1024 * 1024;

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

// The shared budget: a reservation waits until what it asks for is free.
class Budget {
public:
    static Budget& instance() {
        static Budget budget;
        return budget;
    }
    void take(qint64 bytes) {
        std::unique_lock lock(m_mutex);
        m_freed.wait(lock, [&] { return m_held + bytes <= PictureDecoding::kBudgetBytes; });
        m_held += bytes;
        qint64 peak = PictureDecoding::peakReservedBytes.load();
        while (m_held > peak && !PictureDecoding::peakReservedBytes.compare_exchange_weak(peak, m_held)) {
        }
    }
    void give(qint64 bytes) {
        {
            std::lock_guard lock(m_mutex);
            m_held -= bytes;
        }
        m_freed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    qint64 m_held = 0;
};

class Reservation {
public:
    explicit Reservation(qint64 bytes)
        : m_bytes(bytes) {
        Budget::instance().take(bytes);
    }
    ~Reservation() { Budget::instance().give(m_bytes); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

private:
    qint64 m_bytes;
};

qint64 pictureBytes(QSize size, int bitsPerPixel) {
    return qint64((qint64(size.width()) * bitsPerPixel + 31) / 32 * 4) * size.height();
}

// Scales `source` down to `target` a strip at a time, so no full-size copy at 32 bits a
// pixel is ever made (a 1-bit picture of 190 million pixels would need 760 MB for it).
QImage scaleInStrips(const QImage& source, QSize target) {
    const QImage::Format format =
        source.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    QImage result(target, format);
    if (result.isNull()) {
        return {};
    }
    result.fill(Qt::transparent);
    const int sourceRows =
        int(std::clamp<qint64>(kStripBytes / (qint64(source.width()) * 4), 1, source.height()));
    const int targetRows = std::max(1, int(qint64(sourceRows) * target.height() / source.height()));
    QPainter painter(&result);
    for (int y = 0; y < target.height(); y += targetRows) {
        const int rows = std::min(targetRows, target.height() - y);
        const int from = int(qint64(y) * source.height() / target.height());
        const int to = std::max(from + 1, int(qint64(y + rows) * source.height() / target.height()));
        const QImage strip = source.copy(0, from, source.width(), to - from).convertToFormat(format);
        painter.drawImage(QPoint(0, y), strip.scaled(target.width(), rows, Qt::IgnoreAspectRatio,
                                                     Qt::SmoothTransformation));
    }
    painter.end();
    return result;
}

// Reads the picture at `target` (or whole when `target` is empty) within the budget.
QImage readScaled(QImageReader& reader, const QSize& size, QSize target) {
    if (!acceptable(size)) {
        return {};
    }
    reader.setAutoTransform(true);
    if (!target.isValid() || target.width() >= size.width() || target.height() >= size.height()) {
        target = size;
    }
    const QImage::Format claimed = reader.imageFormat();
    const int claimedBits =
        claimed == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(claimed).bitsPerPixel();
    // Deeper than 8 bits, decoders make 32 bits a pixel or more.
    const int bits = claimedBits > 8 ? std::max(claimedBits, 32) : std::max(claimedBits, 1);
    // Only JPEG decodes at a fraction of its size; every other decoder (PNG among them, which
    // takes a scaled size but scales a whole copy at 32 bits a pixel) reads whole and is
    // scaled here in strips.
    const bool scalesWhileReading = reader.format() == "jpeg";
    const bool scaled = target != size;
    // The peak: what the decoder makes (JPEG at a power-of-two fraction of the size, then
    // scaled the rest); else a strip at 32 bits and its scaled copy; and the result, turned
    // when the file says so.
    QSize decodedSize = size;
    if (scaled && scalesWhileReading) {
        int fraction = 1;
        while (fraction < 8 && size.width() / (2 * fraction) >= target.width() &&
               size.height() / (2 * fraction) >= target.height()) {
            fraction *= 2;
        }
        decodedSize = QSize(size.width() / fraction + 1, size.height() / fraction + 1);
    }
    qint64 cost = pictureBytes(decodedSize, bits);
    if (scaled && !scalesWhileReading) {
        cost += 2 * std::min(kStripBytes, pictureBytes(size, 32));
    }
    const qint64 result = scaled ? pictureBytes(target, 32) : 0;
    cost += result;
    if (reader.transformation() != QImageIOHandler::TransformationNone) {
        cost += scaled ? result : pictureBytes(size, bits);
    }
    if (cost > PictureDecoding::kMaxDecodeBytes) {
        return {};
    }
    // Qt counts its allocation limit at 32 bits a pixel whatever the depth: a deep picture the
    // cost allows may need the limit raised, for this read only.
    const ImageReaderLimit fence(int(std::max(cost, pictureBytes(decodedSize, 32)) / (1024 * 1024) + 1));
    const Reservation held(cost);
    if (scaled && scalesWhileReading) {
        reader.setScaledSize(target);
        return reader.read();
    }
    const QImage image = reader.read();
    if (image.isNull() || !scaled) {
        return image;
    }
    // Turned by the file's orientation: the target turns with it.
    return scaleInStrips(image, image.size() == size ? target : target.transposed());
}

} // namespace

std::atomic<int> PictureDecoding::interfaceThreadDecodes{0};
std::atomic<qint64> PictureDecoding::peakReservedBytes{0};

QImage PictureDecoding::decodeFile(const QString& path, QSize bound) {
    countThread();
    QImageReader reader(path);
    const QSize size = reader.size();
    const QSize target = size.isValid() ? size.scaled(bound, Qt::KeepAspectRatio) : QSize();
    return readScaled(reader, size, target.width() < size.width() ? target : QSize());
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
    return readScaled(reader, size, target.width() < size.width() ? target : QSize());
}

} // namespace orvo
