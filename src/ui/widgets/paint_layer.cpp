/*
 * Hands each paint event to the stored callback with a painter open on this widget; the callback
 * must not be empty.
 */
#include "ui/widgets/paint_layer.h"

#include <QPainter>

namespace orvo {

PaintLayer::PaintLayer(std::function<void(QPainter&)> paint, QWidget* parent)
    : QWidget(parent)
    , m_paint(std::move(paint)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void PaintLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_paint(painter);
}

} // namespace orvo
