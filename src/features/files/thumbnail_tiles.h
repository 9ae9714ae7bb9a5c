#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>

namespace orvo {

// The files grid's pictures: a file's base64 thumbnail decoded on a worker, its size
// checked first and the decoder asked for the tile's size, and the scaled tile kept, so a
// paint never decodes. `onReady` runs (on the interface thread) when a tile arrives.
class ThumbnailTiles : public QObject {
public:
    explicit ThumbnailTiles(std::function<void()> onReady, QObject* parent = nullptr);

    // The thumbnail covering `size` (aspect kept), or a null image while it is decoded or
    // when it cannot be.
    QImage tile(const QString& base64, QSize size);
    int pendingCount() const { return int(m_pending.size()); }
    int cachedCount() const { return m_tiles.count(); }

private:
    std::function<void()> m_onReady;
    // Cost in kilobytes.
    QCache<QString, QImage> m_tiles{64 * 1024};
    QSet<QString> m_pending;
    QSet<QString> m_refused;
};

} // namespace orvo
