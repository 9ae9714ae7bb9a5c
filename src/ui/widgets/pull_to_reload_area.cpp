/*
 * Turns a pull at the top edge into a call of the reload handler by watching the viewport's
 * events. A left press at the top stores its height, and the release measures the drag from it.
 * Events that do not reload go on to QScrollArea, so ordinary scrolling still works.
 */
#include "ui/widgets/pull_to_reload_area.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <utility>

namespace orvo {

PullToReloadArea::PullToReloadArea(std::function<void()> onReload, QWidget* parent)
    : QScrollArea(parent)
    , m_onReload(std::move(onReload)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
}

bool PullToReloadArea::viewportEvent(QEvent* event) {
    const bool atTop = verticalScrollBar()->value() == verticalScrollBar()->minimum();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        m_pressY = atTop && press->button() == Qt::LeftButton
                       ? std::optional<int>(press->position().toPoint().y())
                       : std::nullopt;
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* release = static_cast<QMouseEvent*>(event);
        // The stored start is taken and cleared in one step, so a release cannot reuse an older
        // press. Pressed at 10, a release at 70 reloads; at 69 it does not.
        const std::optional<int> start = std::exchange(m_pressY, std::nullopt);
        if (start && atTop && release->position().toPoint().y() - *start >= kPullDistance && m_onReload) {
            m_onReload();
            return true;
        }
        break;
    }
    case QEvent::Wheel:
        if (atTop && static_cast<QWheelEvent*>(event)->angleDelta().y() > 0 && m_onReload) {
            m_onReload();
            return true;
        }
        break;
    default:
        break;
    }
    return QScrollArea::viewportEvent(event);
}

} // namespace orvo
