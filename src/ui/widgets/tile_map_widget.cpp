/*
 * Shows a pannable, zoomable map by projecting latitude and longitude to world pixels and laying
 * square tiles around the centre. Painting drives the loading: a visible tile missing from the
 * cache is requested, and its reply stores the image and triggers the next paint. Tiles are cached
 * already recoloured for the dark look, so a change of look or filter empties the cache. Drags and
 * wheel turns change the same centre and zoom as moveTo, and the emitted event tells the two
 * sources apart.
 */
#include "ui/widgets/tile_map_widget.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"

#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace orvo {
namespace {

// At this latitude the Mercator y reaches the edge of a square world; nearer the poles it grows
// without bound, so latitudes are clamped to it before projecting.
constexpr double kMaxLatitude = 85.05112878;
constexpr int kMinZoom = 2;
constexpr int kMaxZoom = 19;
// Tiles are at most 1 MiB; anything bigger is not a map tile.
constexpr qint64 kMaxTileBytes = 1 << 20;
// Material "location_on".
constexpr char16_t kLocationPin = 0xe0c8;

QString tileKey(int x, int y, int z) {
    return QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y);
}

} // namespace

TileMapWidget::TileMapWidget(QString urlTemplate, QWidget* parent)
    : QWidget(parent)
    , m_template(std::move(urlTemplate)) {
    setMouseTracking(false);
    // Qt no longer clears the background with this set, so paintEvent must fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // With no template m_network stays null, and requestTile returns on that before anything is
    // sent.
    if (!m_template.isEmpty()) {
        m_network = new QNetworkAccessManager(this);
    }
}

QString TileMapWidget::tileUrl(const QString& urlTemplate, int x, int y, int z) {
    static const QString subdomains = QStringLiteral("abc");
    QString url = urlTemplate;
    // The host follows from the tile's position, so one tile keeps one address: x 5 and y 3 give 8
    // % 3 = 2, which is "c".
    url.replace(QLatin1String("{s}"), QString(subdomains.at(std::abs(x + y) % 3)));
    url.replace(QLatin1String("{z}"), QString::number(z));
    url.replace(QLatin1String("{x}"), QString::number(x));
    url.replace(QLatin1String("{y}"), QString::number(y));
    return url;
}

// Web Mercator with the origin at the top left. Latitude 0, longitude 0 at zoom 1 gives a world of
// 512 pixels and the point (256, 256). Longitude is not clamped, so x may lie outside the world;
// paintEvent wraps the columns.
QPointF TileMapWidget::project(double latitude, double longitude, double zoom) {
    const double size = kTileSize * std::pow(2.0, zoom);
    const double lat = std::clamp(latitude, -kMaxLatitude, kMaxLatitude) * M_PI / 180.0;
    const double x = (longitude + 180.0) / 360.0 * size;
    const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / M_PI) / 2.0 * size;
    return {x, y};
}

// Inverse of project. The result carries latitude in x() and longitude in y(), the order the
// marker uses too, while the pixel passed in is horizontal first.
QPointF TileMapWidget::unproject(QPointF pixel, double zoom) {
    const double size = kTileSize * std::pow(2.0, zoom);
    const double longitude = pixel.x() / size * 360.0 - 180.0;
    const double n = M_PI - 2.0 * M_PI * pixel.y() / size;
    const double latitude = 180.0 / M_PI * std::atan(std::sinh(n));
    return {latitude, longitude};
}

// Latitude 51.5074, longitude -0.1278 at zoom 10 falls at about 511.6 and 340.5 tiles, so the tile
// is (511, 340).
QPoint TileMapWidget::tileOf(double latitude, double longitude, int z) {
    const QPointF pixel = project(latitude, longitude, z);
    return {static_cast<int>(std::floor(pixel.x() / kTileSize)),
            static_cast<int>(std::floor(pixel.y() / kTileSize))};
}

QImage TileMapWidget::darkened(const QImage& tile) {
    // Rows red, green, blue, alpha; columns red, green, blue, alpha and the offset (of 255).
    static constexpr double m[4][5] = {{-0.069, 0.449, 0.409, 0.007, 0.075},
                                       {-0.069, 0.449, 0.409, 0.007, 0.075},
                                       {-0.069, 0.449, 0.409, 0.007, 0.075},
                                       {0, 0, 0.409, 1, 0.075}};
    // This format holds one QRgb per pixel with colours not multiplied by alpha, which the matrix
    // and the cast below rely on.
    QImage out = tile.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            const double in[4] = {double(qRed(p)), double(qGreen(p)), double(qBlue(p)), double(qAlpha(p))};
            int c[4];
            for (int row = 0; row < 4; ++row) {
                const double v = m[row][0] * in[0] + m[row][1] * in[1] + m[row][2] * in[2] +
                                 m[row][3] * in[3] + m[row][4] * 255.0;
                // Sums can leave the byte range. Opaque pure red gives 0.013 * 255, rounded to 3,
                // in the colour rows, but 1.075 * 255 in the alpha row, which is held at 255.
                c[row] = std::clamp(static_cast<int>(std::lround(v)), 0, 255);
            }
            line[x] = qRgba(c[0], c[1], c[2], c[3]);
        }
    }
    return out;
}

void TileMapWidget::moveTo(double latitude, double longitude, double zoom) {
    m_latitude = std::clamp(latitude, -kMaxLatitude, kMaxLatitude);
    m_longitude = longitude;
    m_zoom = std::clamp(zoom, double(kMinZoom), double(kMaxZoom));
    update();
    Q_EMIT mapEvent(EventKind::move, EventSource::controller);
}

void TileMapWidget::setMarker(std::optional<QPointF> latitudeLongitude) {
    m_marker = latitudeLongitude;
    update();
}

void TileMapWidget::setDarkFilter(std::function<QImage(const QImage&)> filter) {
    m_darkFilter = std::move(filter);
    // The cached images have been through the previous filter, so they are dropped and requested
    // again as they are painted.
    m_tiles.clear();
    update();
}

void TileMapWidget::setMarkerColor(const QColor& color) {
    m_markerColor = color;
    update();
}

void TileMapWidget::followTheme() {
    setDark(currentTheme().isDark());
    // setDark ignores an unchanged value, so a theme change that keeps the brightness does not
    // cost the cached tiles.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { setDark(currentTheme().isDark()); });
}

void TileMapWidget::setDark(bool dark) {
    if (dark != m_dark) {
        m_dark = dark;
        QHash<QString, QImage> kept;
        m_tiles.swap(kept);
        update();
    }
}

std::optional<QPointF> TileMapWidget::markerPosition() const {
    if (!m_marker) {
        return std::nullopt;
    }
    const QPointF centre = project(m_latitude, m_longitude, m_zoom);
    const QPointF point = project(m_marker->x(), m_marker->y(), m_zoom);
    // The offset from the map centre in world pixels, moved to the widget's middle: a marker on
    // the centre of a 400 x 300 widget gives (200, 150).
    return point - centre + QPointF(width() / 2.0, height() / 2.0);
}

void TileMapWidget::requestTile(int x, int y, int z) {
    const QString key = tileKey(x, y, z);
    // Repaints ask again for tiles still on their way; the pending set keeps each to one request
    // at a time.
    if (m_network == nullptr || m_pending.contains(key)) {
        return;
    }
    m_pending.insert(key);
    const QString url = tileUrl(m_template, x, y, z);
    m_requested << url;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("orvo-desktop"));
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, key] {
        reply->deleteLater();
        // Removed before the error check, so a failed tile can be requested again by a later
        // paint.
        m_pending.remove(key);
        if (reply->error() != QNetworkReply::NoError) {
            return;
        }
        const QByteArray bytes = reply->read(kMaxTileBytes);
        QImage image;
        if (image.loadFromData(bytes) && image.width() <= 2 * kTileSize && image.height() <= 2 * kTileSize) {
            // The look is read when the reply arrives, so a tile requested before a switch is
            // still stored in the right colours.
            m_tiles.insert(key, !m_dark ? image : m_darkFilter ? m_darkFilter(image) : darkened(image));
            update();
            Q_EMIT tileLoaded();
        }
    });
}

void TileMapWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool dark = m_dark;
    painter.fillRect(rect(), dark ? QColor(0x1F, 0x24, 0x2B) : QColor(0xEE, 0xEC, 0xE6));
    // Tiles exist at whole zooms only, so the level below is drawn enlarged: zoom 13.5 uses level
    // 13 at a scale of about 1.414, making tiles about 362 pixels wide.
    const int z = static_cast<int>(std::floor(m_zoom));
    const double scale = std::pow(2.0, m_zoom - z);
    const double tile = kTileSize * scale;
    const QPointF centre = project(m_latitude, m_longitude, m_zoom);
    const QPointF topLeft = centre - QPointF(width() / 2.0, height() / 2.0);
    const int firstX = static_cast<int>(std::floor(topLeft.x() / tile));
    const int firstY = static_cast<int>(std::floor(topLeft.y() / tile));
    const int lastX = static_cast<int>(std::floor((topLeft.x() + width()) / tile));
    const int lastY = static_cast<int>(std::floor((topLeft.y() + height()) / tile));
    const int count = 1 << z;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int ty = firstY; ty <= lastY; ++ty) {
        for (int tx = firstX; tx <= lastX; ++tx) {
            const QRectF target(tx * tile - topLeft.x(), ty * tile - topLeft.y(), tile, tile);
            if (ty < 0 || ty >= count) {
                continue;
            }
            // Columns repeat around the world while rows outside it are skipped. C++ remainders
            // keep the sign, hence the added count: at zoom 2, column -1 becomes (-1 + 4) % 4 = 3.
            const int wrappedX = ((tx % count) + count) % count;
            if (m_template.isEmpty()) {
                painter.setPen(QPen(dark ? QColor(0x3A, 0x40, 0x48) : QColor(0xCF, 0xCC, 0xC4), 1));
                painter.drawRect(target);
                continue;
            }
            const auto found = m_tiles.constFind(tileKey(wrappedX, ty, z));
            if (found != m_tiles.constEnd()) {
                painter.drawImage(target, *found);
            } else {
                const_cast<TileMapWidget*>(this)->requestTile(wrappedX, ty, z);
            }
        }
    }
    if (const std::optional<QPointF> at = markerPosition()) {
        // An 80 x 80 box with a 40-pixel pin whose tip stands on the point.
        const QPixmap pin = AppIcons::pixmap(kLocationPin, 40, m_markerColor, devicePixelRatioF());
        painter.drawPixmap(QPointF(at->x() - 20, at->y() - 40), pin);
    }
}

void TileMapWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragFrom = event->position();
    }
}

void TileMapWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragFrom) {
        return;
    }
    const QPointF delta = event->position() - *m_dragFrom;
    // Each move is measured from the previous one, since the centre already includes the earlier
    // steps.
    m_dragFrom = event->position();
    const QPointF centre = project(m_latitude, m_longitude, m_zoom) - delta;
    const QPointF next = unproject(centre, m_zoom);
    m_latitude = std::clamp(next.x(), -kMaxLatitude, kMaxLatitude);
    m_longitude = next.y();
    update();
    Q_EMIT mapEvent(EventKind::move, EventSource::user);
}

void TileMapWidget::mouseReleaseEvent(QMouseEvent*) {
    m_dragFrom.reset();
}

void TileMapWidget::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch reports 120, so one notch is half a zoom level, from 13.5 to 14. The map
    // centre stays put.
    const double steps = event->angleDelta().y() / 120.0;
    m_zoom = std::clamp(m_zoom + steps * 0.5, double(kMinZoom), double(kMaxZoom));
    update();
    Q_EMIT mapEvent(EventKind::zoom, EventSource::user);
}

} // namespace orvo
