#pragma once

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
