#pragma once

#include "support/test_support.h"

#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <optional>

namespace orvo::test {

// Where `control`'s centre lies in its window.
inline QPoint windowPoint(const QWidget* control, std::optional<QPoint> at = std::nullopt) {
    return control->mapTo(control->window(), at.value_or(control->rect().center()));
}

// The widget a press at `control`'s centre reaches: the window's own hit test, masks
// and stacking included.
inline QWidget* widgetUnder(const QWidget* control) {
    QWidget* top = control->window();
    return top->childAt(windowPoint(control));
}

// A click through the window at the control's position, as a person makes it: the
// window decides which widget takes it, so a control drawn under another one is
// never reached.
inline void clickAt(const QWidget* control, std::optional<QPoint> at = std::nullopt) {
    QWidget* top = control->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, windowPoint(control, at));
}

// Waits until a person could press `control`: shown, enabled, resting where it is drawn (a
// sliding page or a layout still placing it moves it) and what the window's hit test reaches
// there (no closing sheet or barrier over it).
inline bool waitPressable(const QWidget* control) {
    std::optional<QPoint> last;
    return waitUntil([&] {
        if (!control->isVisible() || !control->isEnabled()) {
            last.reset();
            return false;
        }
        const QPoint now = windowPoint(control);
        const bool still = last == now;
        last = now;
        QWidget* under = widgetUnder(control);
        const bool reached = under == control || control->isAncestorOf(under);
        if (!still || !reached) {
            QTest::qWait(20);
        }
        return still && reached;
    });
}

// The pointer moves onto the control through the window.
inline void hoverAt(const QWidget* control) {
    QWidget* top = control->window();
    QTest::mouseMove(top->windowHandle(), windowPoint(control));
}

// A key pressed and released in the window: the focused widget takes it first.
inline void keyInWindow(QWidget* window, Qt::Key key) {
    QTest::keyClick(window->windowHandle(), key);
}

} // namespace orvo::test
