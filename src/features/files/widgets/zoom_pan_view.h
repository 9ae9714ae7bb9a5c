#pragma once

#include <QImage>
#include <QTransform>
#include <QWidget>

#include <optional>

namespace orvo {

// A picture fitted inside the view with its proportions kept, zoomed with the wheel
// (between 1 and 5 times the fitted size, about the pointer) and panned by dragging;
// a double click returns it to the fitted size and place.
class ZoomPanView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinScale = 1.0;
    static constexpr double kMaxScale = 5.0;

    explicit ZoomPanView(QWidget* parent = nullptr);

    void setImage(QImage image);
    const QImage& image() const { return m_image; }
    double scale() const { return m_scale; }
    QPointF offset() const { return m_offset; }
    bool isIdentity() const { return m_scale == 1.0 && m_offset.isNull(); }
    // Zooms by `factor` about `anchor` (view coordinates), kept within the scale limits.
    void zoomBy(double factor, QPointF anchor);
    void reset();
    // Where the fitted picture is drawn before zoom and pan.
    QRectF fittedRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void clampOffset();

    QImage m_image;
    double m_scale = 1.0;
    QPointF m_offset;
    std::optional<QPointF> m_dragFrom;
};

} // namespace orvo
