#pragma once

#include <QWidget>

#include <functional>

namespace orvo {

class Route;

// The full-window layer of one overlay route: paints the barrier, keeps the
// content at its geometry and turns a press outside the content into a pop
// attempt when the barrier is dismissible.
class OverlayFrame : public QWidget {
    Q_OBJECT
public:
    OverlayFrame(QWidget* window, QWidget* content, Route* route, std::function<void()> barrierTapped);

    void relayout();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* m_content;
    Route* m_route;
    std::function<void()> m_barrierTapped;
};

} // namespace orvo
