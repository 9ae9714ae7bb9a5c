/*
 * Draws an image centred and fitted into the widget, with a scale and an offset applied about the
 * widget's centre. Wheel and drag events change these two values, clampOffset() limits the offset,
 * and paintEvent() turns them into a painter transform. A new image or a left double click resets
 * both.
 */
#include "features/files/widgets/zoom_pan_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace orvo {

ZoomPanView::ZoomPanView(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("zoomPanView"));
    setMouseTracking(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ZoomPanView::setImage(QImage image) {
    m_image = std::move(image);
    reset();
}

QRectF ZoomPanView::fittedRect() const {
    if (m_image.isNull() || width() <= 0 || height() <= 0) {
        return {};
    }
    QSizeF size = m_image.size();
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size);
}

void ZoomPanView::zoomBy(double factor, QPointF anchor) {
    const double next = std::clamp(m_scale * factor, kMinScale, kMaxScale);
    if (next == m_scale) {
        return;
    }
    // The content point under the anchor stays under it.
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Inverts the painting transform. In a view 400 wide, zooming from 1 to 2 about x = 300 gives
    // a content distance of 100 from the centre and a new offset of 300 - 200 - 200 = -100, so
    // that point is drawn at 300 again.
    const QPointF content = (anchor - centre - m_offset) / m_scale;
    m_scale = next;
    m_offset = anchor - centre - content * m_scale;
    clampOffset();
    update();
}

void ZoomPanView::reset() {
    m_scale = 1.0;
    m_offset = {};
    update();
}

void ZoomPanView::clampOffset() {
    // Panning stops at the zoomed picture's edges.
    const QRectF fitted = fittedRect();
    // The limit is half of what overhangs the view: 400 pixels shown at scale 2 in a 400 wide view
    // allow 200 either way. A side that fits gets 0 and stays centred.
    const double maxX = std::max(0.0, (fitted.width() * m_scale - width()) / 2.0);
    const double maxY = std::max(0.0, (fitted.height() * m_scale - height()) / 2.0);
    m_offset.setX(std::clamp(m_offset.x(), -maxX, maxX));
    m_offset.setY(std::clamp(m_offset.y(), -maxY, maxY));
}

void ZoomPanView::paintEvent(QPaintEvent*) {
    if (m_image.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre(width() / 2.0, height() / 2.0);
    painter.translate(centre + m_offset);
    painter.scale(m_scale, m_scale);
    // Painter transforms apply to points in reverse order: move the centre to the origin, scale,
    // then move back with the offset. zoomBy() relies on this order.
    painter.translate(-centre);
    painter.drawImage(fittedRect(), m_image);
}

void ZoomPanView::wheelEvent(QWheelEvent* event) {
    // One usual wheel notch reports 120, so it zooms by 1.25 and a notch back by 0.8. Finer
    // devices give fractions of a step.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0) {
        zoomBy(std::pow(1.25, steps), event->position());
    }
    event->accept();
}

void ZoomPanView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragFrom = event->position();
    }
}

void ZoomPanView::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragFrom && m_scale > 1.0) {
        m_offset += event->position() - *m_dragFrom;
        // The start point moves along with the pointer, so each event adds just the newest
        // movement.
        m_dragFrom = event->position();
        clampOffset();
        update();
    }
}

void ZoomPanView::mouseReleaseEvent(QMouseEvent*) {
    m_dragFrom.reset();
}

void ZoomPanView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        reset();
    }
}

} // namespace orvo
