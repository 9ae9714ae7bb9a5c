#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include <optional>
#include <vector>

namespace orvo {

// A drawing pad for a signature: strokes follow the pointer in the pen colour; the
// export is a PNG of the strokes on a transparent ground, none when nothing was drawn.
class SignaturePad : public QWidget {
    Q_OBJECT
public:
    SignaturePad(QColor penColor, QColor background, QWidget* parent = nullptr);
    void clear();
    bool isEmpty() const { return m_strokes.empty(); }
    std::optional<QByteArray> toPngBytes() const;
    QColor penColor() const { return m_pen; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void paintStrokes(QPainter& painter) const;

    QColor m_pen;
    QColor m_background;
    std::vector<QPainterPath> m_strokes;
    bool m_drawing = false;
};

} // namespace orvo
