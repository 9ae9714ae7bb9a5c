#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;
class QPainter;

namespace orvo {

// The tiles of the small maps drawn inside other views (a shared location in a bubble):
// one process-wide cache of 256-pixel tiles from an address template with {s}, {z}, {x}
// and {y}, fetched without cookies or credentials. Painting asks for missing tiles; each
// arrival is announced so views repaint.
class MapTiles : public QObject {
    Q_OBJECT
public:
    // At most this many tiles are kept; the cache starts afresh beyond it.
    static constexpr int kMaxCachedTiles = 256;

    static MapTiles& instance();

    // The template the build sets (the public OpenStreetMap tiles unless configured).
    static QString defaultUrlTemplate();
    QString urlTemplate() const { return m_template; }
    // Another tile server; the cache starts afresh.
    void setUrlTemplate(QString urlTemplate);

    // Draws the map centred on the point at a fractional zoom into `target` (clipped to
    // it), darkened for the dark theme. True when every tile needed was there.
    bool paint(QPainter& painter, const QRectF& target, double latitude, double longitude, double zoom,
               bool dark);

    // The dark theme's tiles: lightness inverted and muted, so the light ground turns dark.
    static QImage darkened(const QImage& tile);

    // Tiles asked of the server since the template was set.
    const QStringList& requestedUrls() const { return m_requested; }

Q_SIGNALS:
    void tileLoaded();

private:
    MapTiles();
    void request(int x, int y, int z);

    QString m_template;
    QNetworkAccessManager* m_network;
    QHash<QString, QImage> m_tiles;
    QHash<QString, QImage> m_darkTiles;
    QSet<QString> m_pending;
    QStringList m_requested;
    quint64 m_generation = 0;
};

} // namespace orvo
