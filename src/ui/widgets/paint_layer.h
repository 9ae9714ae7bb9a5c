#pragma once

#include <QWidget>

#include <functional>

class QPainter;

namespace orvo {

// A transparent layer that paints what `paint` draws over its siblings and lets every press
// through to what lies under it.
class PaintLayer : public QWidget {
public:
    PaintLayer(std::function<void(QPainter&)> paint, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::function<void(QPainter&)> m_paint;
};

} // namespace orvo
