#pragma once

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QPen>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QHBoxLayout;

namespace orvo {

// The status strips' pulse: 0 to 1 and back in a second each way, for as long as it runs;
// `restart` begins again going up.
class StatusPulse : public QVariantAnimation {
    Q_OBJECT
public:
    explicit StatusPulse(QObject* parent = nullptr);
    void restart();
};

// A rounded box with a divider border around a row of views, whose colour breathes with
// the pulse between its base colour and that colour at 75 % while the pulse runs.
class PulsingStatusBox : public QWidget {
    Q_OBJECT
public:
    PulsingStatusBox(QVariantAnimation* pulse, QColor base, double radius, QMargins margins, int spacing,
                     QWidget* parent = nullptr);
    void setBaseColor(QColor base);
    QColor baseColor() const { return m_base; }
    QColor backgroundColor() const;
    QHBoxLayout* row() const { return m_row; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The fill's share of its base opacity: 1 at rest, down to 0.75 at the pulse's top.
    double pulseFactor() const;
    // Draws the box again when its size or colours changed since the last paint.
    void renderBox(qreal pixelRatio);

    QPointer<QVariantAnimation> m_pulse;
    QColor m_base;
    double m_radius;
    QHBoxLayout* m_row;
    // The box filled with its base colour and its border, kept between paints: the pulse
    // changes only the fill's opacity, sixty times a second.
    QImage m_fill;
    QImage m_border;
    QColor m_drawnBase;
    QPen m_drawnPen;
};

} // namespace orvo
