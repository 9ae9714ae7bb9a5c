#include "ui/navigation/overlay_frame.h"

#include "ui/navigation/navigator.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace orvo {

OverlayFrame::OverlayFrame(QWidget* window, QWidget* content, Route* route,
                           std::function<void()> barrierTapped)
    : QWidget(window)
    , m_content(content)
    , m_route(route)
    , m_barrierTapped(std::move(barrierTapped)) {
    content->setParent(this);
    if (route->kind == RouteKind::toast) {
        // A toast blocks nothing beneath it: the frame is only as big as the toast.
        setAttribute(Qt::WA_NoSystemBackground);
    }
    relayout();
}

void OverlayFrame::relayout() {
    const QSize window = parentWidget()->size();
    const QRect area =
        m_route->contentGeometry ? m_route->contentGeometry(window) : QRect(QPoint(0, 0), window);
    if (m_route->kind == RouteKind::toast) {
        setGeometry(area);
        m_content->setGeometry(rect());
    } else {
        setGeometry(QRect(QPoint(0, 0), window));
        m_content->setGeometry(area);
    }
}

void OverlayFrame::paintEvent(QPaintEvent*) {
    if (m_route->barrierColor.alpha() == 0) {
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), m_route->barrierColor);
}

void OverlayFrame::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (!m_content->geometry().contains(event->position().toPoint()) && m_route->barrierDismissible &&
        m_barrierTapped) {
        m_barrierTapped();
    }
}

// Escape, not taken by the content, dismisses what a tap outside dismisses.
void OverlayFrame::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_route->barrierDismissible && m_barrierTapped) {
        event->accept();
        m_barrierTapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace orvo
