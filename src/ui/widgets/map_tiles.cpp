/*
 * Draws small maps from image tiles held in memory and fetches those it lacks. A paint works out
 * which tiles cover its target, draws the cached ones and asks for the rest; when a usable reply
 * arrives, its image enters the cache and tileLoaded tells the views to paint again. Dark tiles
 * are made from the cached light ones when a dark paint first needs them. Each reply carries the
 * generation it was asked under, so a change of template can disown those still under way.
 */
#include "ui/widgets/map_tiles.h"

#include "ui/widgets/tile_map_widget.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

// A map tile is far below 1 MiB; anything bigger is not one.
constexpr qint64 kMaxTileBytes = 1 << 20;

QString tileKey(int x, int y, int z) {
    return QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y);
}

} // namespace

MapTiles& MapTiles::instance() {
    // Owned by the application object, so its network access ends with the application.
    static QPointer<MapTiles> tiles;
    // The pointer clears itself once the application object has deleted the tiles, so a later call
    // builds a new object rather than using a dead one.
    if (!tiles) {
        tiles = new MapTiles();
        tiles->setParent(QCoreApplication::instance());
    }
    return *tiles;
}

QString MapTiles::defaultUrlTemplate() {
#ifdef ORVO_LOCATION_TILE_URL
    return QStringLiteral(ORVO_LOCATION_TILE_URL);
#else
    return QStringLiteral("https://{s}.tile.openstreetmap.org/{z}/{x}/{y}.png");
#endif
}

MapTiles::MapTiles()
    : m_template(defaultUrlTemplate())
    , m_network(new QNetworkAccessManager(this)) {}

QImage MapTiles::darkened(const QImage& tile) {
    // ARGB32 is not premultiplied, so the channels can be weighed as they are. White gives 20,
    // drawn as (20, 20, 28); black gives 0.6 * 255 + 20 = 173, drawn as (173, 173, 181).
    QImage out = tile.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            // 0.6 of the inverted luminance over a floor of 20, with a slight blue cast.
            const double inverted = 255.0 - (0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p));
            const int v = std::clamp(static_cast<int>(std::lround(0.6 * inverted + 20)), 0, 255);
            line[x] = qRgba(v, v, std::min(255, v + 8), qAlpha(p));
        }
    }
    return out;
}

void MapTiles::setUrlTemplate(QString urlTemplate) {
    m_template = std::move(urlTemplate);
    m_tiles.clear();
    m_darkTiles.clear();
    // Forgetting the pending keys lets the same tiles be asked of the new server at once, though
    // replies from the old one may still come.
    m_pending.clear();
    m_requested.clear();
    ++m_generation;
}

void MapTiles::request(int x, int y, int z) {
    const QString key = tileKey(x, y, z);
    if (m_template.isEmpty() || m_pending.contains(key)) {
        return;
    }
    m_pending.insert(key);
    const QString url = TileMapWidget::tileUrl(m_template, x, y, z);
    m_requested << url;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("orvo-desktop"));
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, key, generation = m_generation] {
        reply->deleteLater();
        // This check must come before the key is removed: after a template change the same key may
        // belong to a newer request, which an old reply would otherwise unmark.
        if (generation != m_generation) {
            return;
        }
        m_pending.remove(key);
        // A failed tile is neither cached nor announced, so it is asked for again only when
        // something else causes a paint.
        if (reply->error() != QNetworkReply::NoError) {
            return;
        }
        // One byte over the limit is read, since a tile cut at exactly the limit could not be told
        // from one that fits.
        const QByteArray bytes = reply->read(kMaxTileBytes + 1);
        QImage image;
        if (bytes.size() > kMaxTileBytes || !image.loadFromData(bytes) ||
            image.width() > 2 * TileMapWidget::kTileSize || image.height() > 2 * TileMapWidget::kTileSize) {
            return;
        }
        if (m_tiles.size() >= kMaxCachedTiles) {
            m_tiles.clear();
            m_darkTiles.clear();
        }
        m_tiles.insert(key, image);
        Q_EMIT tileLoaded();
    });
}

bool MapTiles::paint(QPainter& painter, const QRectF& target, double latitude, double longitude, double zoom,
                     bool dark) {
    painter.save();
    painter.setClipRect(target, Qt::IntersectClip);
    painter.fillRect(target, dark ? QColor(0x1F, 0x24, 0x2B) : QColor(0xEE, 0xEC, 0xE6));
    const int z = static_cast<int>(std::floor(zoom));
    // At zoom 14.5 the tiles of level 14 are drawn, stretched from 256 to about 362 pixels.
    const double tile = TileMapWidget::kTileSize * std::pow(2.0, zoom - z);
    const QPointF centre = TileMapWidget::project(latitude, longitude, zoom);
    const QPointF topLeft = centre - QPointF(target.width() / 2.0, target.height() / 2.0);
    const int firstX = static_cast<int>(std::floor(topLeft.x() / tile));
    const int firstY = static_cast<int>(std::floor(topLeft.y() / tile));
    const int lastX = static_cast<int>(std::floor((topLeft.x() + target.width()) / tile));
    const int lastY = static_cast<int>(std::floor((topLeft.y() + target.height()) / tile));
    const int count = 1 << z;
    bool complete = true;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int ty = firstY; ty <= lastY; ++ty) {
        if (ty < 0 || ty >= count) {
            continue;
        }
        for (int tx = firstX; tx <= lastX; ++tx) {
            // Columns wrap round the world while rows do not: at level 2, with 4 columns, column
            // -1 becomes (-1 + 4) % 4 = 3. The drawing position below keeps the unwrapped column.
            const int wrappedX = ((tx % count) + count) % count;
            const QString key = tileKey(wrappedX, ty, z);
            const auto found = m_tiles.constFind(key);
            if (found == m_tiles.constEnd()) {
                complete = false;
                request(wrappedX, ty, z);
                continue;
            }
            const QRectF at(target.left() + tx * tile - topLeft.x(), target.top() + ty * tile - topLeft.y(),
                            tile, tile);
            if (dark) {
                auto darkFound = m_darkTiles.constFind(key);
                if (darkFound == m_darkTiles.constEnd()) {
                    darkFound = m_darkTiles.insert(key, darkened(*found));
                }
                painter.drawImage(at, *darkFound);
            } else {
                painter.drawImage(at, *found);
            }
        }
    }
    painter.restore();
    return complete;
}

} // namespace orvo
