#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvo {

// A slippy map of 256-pixel EPSG:3857 tiles from a {s}/{z}/{x}/{y} template (subdomains
// a, b and c) at a fractional zoom, with one marker. Without a template it draws a plain
// grid: every tile request tells the tile server where the caregiver is.
class TileMapWidget : public QWidget {
    Q_OBJECT
public:
    enum class EventKind { move, zoom };
    enum class EventSource { user, controller };
    static constexpr int kTileSize = 256;

    explicit TileMapWidget(QString urlTemplate, QWidget* parent = nullptr);

    // The controller's move: centre and zoom.
    void moveTo(double latitude, double longitude, double zoom);
    void setMarker(std::optional<QPointF> latitudeLongitude);
    std::optional<QPointF> marker() const { return m_marker; }
    void setMarkerColor(const QColor& color);
    void setDark(bool dark);
    bool isDark() const { return m_dark; }
    // Dark while the theme in force is, again at every switch between light and dark.
    void followTheme();
    // What the dark theme draws tiles through; without one, `darkened`.
    void setDarkFilter(std::function<QImage(const QImage&)> filter);
    double latitude() const { return m_latitude; }
    double longitude() const { return m_longitude; }
    double zoom() const { return m_zoom; }
    QString urlTemplate() const { return m_template; }

    // The address of one tile.
    static QString tileUrl(const QString& urlTemplate, int x, int y, int z);
    // The tile holding a point at an integer zoom.
    static QPoint tileOf(double latitude, double longitude, int z);
    // World pixel of a point at a (fractional) zoom.
    static QPointF project(double latitude, double longitude, double zoom);
    static QPointF unproject(QPointF pixel, double zoom);
    // The dark theme's colour matrix applied to every pixel.
    static QImage darkened(const QImage& tile);
    // Where the marker is drawn in the widget (its centre), when it is known.
    std::optional<QPointF> markerPosition() const;
    // Tiles asked of the server so far.
    const QStringList& requestedUrls() const { return m_requested; }
    int loadedTiles() const { return static_cast<int>(m_tiles.size()); }

Q_SIGNALS:
    void mapEvent(orvo::TileMapWidget::EventKind kind, orvo::TileMapWidget::EventSource source);
    void tileLoaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void requestTile(int x, int y, int z);

    QString m_template;
    double m_latitude = 51.5074;
    double m_longitude = -0.1278;
    double m_zoom = 13.5;
    bool m_dark = false;
    std::function<QImage(const QImage&)> m_darkFilter;
    std::optional<QPointF> m_marker;
    QColor m_markerColor{0xFF, 0x98, 0x00};
    QNetworkAccessManager* m_network = nullptr;
    QHash<QString, QImage> m_tiles;
    QSet<QString> m_pending;
    QStringList m_requested;
    std::optional<QPointF> m_dragFrom;
};

} // namespace orvo
