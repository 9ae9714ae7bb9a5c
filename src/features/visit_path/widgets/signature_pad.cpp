/*
 * Records mouse strokes as painter paths and draws them either on the widget or into a transparent
 * PNG. A left press opens a stroke, moves extend the last one and the release closes it;
 * paintEvent and toPngBytes share paintStrokes, so the export matches the screen.
 */
#include "features/visit_path/widgets/signature_pad.h"

#include <QBuffer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

namespace orvo {

SignaturePad::SignaturePad(QColor penColor, QColor background, QWidget* parent)
    : QWidget(parent)
    , m_pen(penColor)
    , m_background(background) {
    setCursor(Qt::CrossCursor);
    // Qt no longer clears the widget before painting, so paintEvent has to fill the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SignaturePad::clear() {
    m_strokes.clear();
    update();
}

std::optional<QByteArray> SignaturePad::toPngBytes() const {
    if (m_strokes.empty()) {
        return std::nullopt;
    }
    // The image takes the widget's current size, since strokes are stored in widget coordinates.
    QImage image(size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is saved.
        QPainter painter(&image);
        paintStrokes(painter);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void SignaturePad::paintStrokes(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_pen, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const QPainterPath& stroke : m_strokes) {
        // A click without movement leaves a single element, because lineTo ignores a point equal
        // to the last one. Drawing such a path would show nothing, so it is drawn as a dot.
        if (stroke.elementCount() == 1) {
            painter.drawPoint(stroke.currentPosition());
        } else {
            painter.drawPath(stroke);
        }
    }
}

void SignaturePad::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    paintStrokes(painter);
}

void SignaturePad::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_drawing = true;
    QPainterPath stroke;
    stroke.moveTo(event->position());
    m_strokes.push_back(stroke);
    update();
}

void SignaturePad::mouseMoveEvent(QMouseEvent* event) {
    // clear() can empty the list in the middle of a drag, and back() on an empty vector is
    // undefined.
    if (m_drawing && !m_strokes.empty()) {
        m_strokes.back().lineTo(event->position());
        update();
    }
}

void SignaturePad::mouseReleaseEvent(QMouseEvent* event) {
    if (m_drawing && !m_strokes.empty() && event->button() == Qt::LeftButton) {
        m_strokes.back().lineTo(event->position());
        m_drawing = false;
        update();
    }
}

} // namespace orvo
