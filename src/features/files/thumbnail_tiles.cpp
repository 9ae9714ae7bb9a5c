/*
 * Turns base64 thumbnails into tiles without blocking a paint. A call to tile() either finds the
 * tile in the cache or starts one worker decode and returns a null image; the finished handler
 * then files the result and calls m_onReady, so that the next paint finds it. A key moves from
 * m_pending to m_tiles or m_refused.
 */
#include "features/files/thumbnail_tiles.h"

#include "foundation/utils/picture_decoding.h"

#include <QFutureWatcher>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

namespace orvo {
namespace {

QImage decodeBase64(const QString& text, QSize size) {
    QString compact = text;
    // The strict decoding below stops at whitespace, so line breaks in the text must go first.
    compact.remove(QRegularExpression(QStringLiteral("\\s")));
    const auto decoded =
        QByteArray::fromBase64Encoding(compact.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return {};
    }
    return PictureDecoding::decodeCovering(*decoded, size);
}

} // namespace

ThumbnailTiles::ThumbnailTiles(std::function<void()> onReady, QObject* parent)
    : QObject(parent)
    , m_onReady(std::move(onReady)) {}

QImage ThumbnailTiles::tile(const QString& base64, QSize size) {
    if (base64.isEmpty() || size.isEmpty()) {
        return {};
    }
    const QString key = QStringLiteral("%1x%2:%3:%4")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(base64.size())
                            .arg(qHash(base64, 0x5eed));
    if (const QImage* cached = m_tiles.object(key)) {
        return *cached;
    }
    // Repeated paints start no second decode, and a picture that failed once is not tried again.
    if (m_pending.contains(key) || m_refused.contains(key)) {
        return {};
    }
    m_pending.insert(key);
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        m_pending.remove(key);
        const QImage image = watcher->result();
        if (image.isNull()) {
            m_refused.insert(key);
            return;
        }
        // The cost is in kilobytes, at least 1 so that tiny tiles still count: a 200x200 tile at 4
        // bytes a pixel is 160000 / 1024 = 156.
        m_tiles.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
        if (m_onReady) {
            m_onReady();
        }
    });
    // Captures copies and not the object, so the worker can outlive it. The handler is connected
    // first, so the finish is not missed.
    watcher->setFuture(QtConcurrent::run([base64, size] { return decodeBase64(base64, size); }));
    return {};
}

} // namespace orvo
