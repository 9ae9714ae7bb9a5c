/*
 * A filter on the widget and one on the window around it lead to follow(), which looks the window
 * up again, and to report(), which passes a width on only when it differs from the last.
 */
#include "ui/layout/window_width_follower.h"

#include <QEvent>
#include <QWidget>

namespace orvo {

WindowWidthFollower::WindowWidthFollower(QWidget* widget, std::function<void(int)> onWidth)
    : QObject(widget)
    , m_widget(widget)
    , m_onWidth(std::move(onWidth)) {
    m_widget->installEventFilter(this);
    follow();
}

bool WindowWidthFollower::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_widget && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
        follow();
    } else if (watched == m_window && event->type() == QEvent::Resize) {
        report();
    }
    return QObject::eventFilter(watched, event);
}

void WindowWidthFollower::follow() {
    QWidget* top = m_widget->window();
    if (top != m_window) {
        if (m_window) {
            m_window->removeEventFilter(this);
        }
        m_window = top;
        // The widget itself is no window's content until it is placed in one.
        if (top != m_widget) {
            top->installEventFilter(this);
        }
    }
    report();
}

void WindowWidthFollower::report() {
    // A widget that is its own top level counts as 0, which is also where m_width starts, so
    // building the follower on an unplaced widget calls nothing.
    const int width = m_window && m_window != m_widget ? m_window->width() : 0;
    if (width == m_width) {
        return;
    }
    m_width = width;
    if (m_onWidth) {
        m_onWidth(width);
    }
}

} // namespace orvo
