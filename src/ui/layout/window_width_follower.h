#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace orvo {

// Reports the width of the window a widget is shown in, at once when it is known and again
// on every change, following the widget into another window when it is reparented: the
// input of views whose sizes are a fraction of the window rather than of their own pane.
class WindowWidthFollower : public QObject {
public:
    WindowWidthFollower(QWidget* widget, std::function<void(int)> onWidth);

    // The last width reported; 0 while the widget is in no window of its own.
    int width() const { return m_width; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void report();

    QWidget* m_widget;
    QPointer<QWidget> m_window;
    std::function<void(int)> m_onWidth;
    int m_width = 0;
};

} // namespace orvo
