#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QGraphicsEffect>
#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class QPainter;
class QWidget;

namespace orvo {

// The theme's splash: the primary colour at 15 %.
QColor inkSplashColor();
// Ink for a control filled with the primary colour, where the splash cannot be seen: the
// control's content colour at the splash's 15 %.
QColor inkOn(QColor content);

// A press ripple that its control paints: a disc of ink spreads from the press point
// through the control's shape and fades once the press ends. It only watches the host's
// presses and releases and never accepts or filters them, so the press reaches the control
// as if it were not there; the ripple goes on after the release, the press's handler does
// not wait for it.
class InkRipple : public QObject {
    Q_OBJECT
public:
    // While held the ink spreads over a second; released, it covers the rest of the shape in
    // kSpreadMs and fades over kFadeOutMs. It fades in over kFadeInMs.
    static constexpr int kHeldSpreadMs = 1000;
    static constexpr int kSpreadMs = 225;
    static constexpr int kFadeInMs = 75;
    static constexpr int kFadeOutMs = 375;

    explicit InkRipple(QWidget* host);
    // The ink's colour, read at every paint (so it follows the theme); the splash unless set.
    void setColor(std::function<QColor()> color);
    // Where ink is drawn and which presses start it, in the host's coordinates; the host's
    // rectangle unless set.
    void setShape(std::function<QPainterPath()> shape);
    // Presses start ink only while this holds (as a row without a tap handler shows none).
    void setArmed(std::function<bool()> armed);
    // Draws the live ripples clipped to the shape; the host calls it at the end of its paint.
    void paint(QPainter& painter) const;
    bool isActive() const { return !m_splashes.empty(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Splash {
        QPointF origin;
        qint64 pressedAt = 0;
        qint64 releasedAt = -1;
        // How far it had spread when released (0..1).
        double spreadAtRelease = 0;
    };
    double spread(const Splash& splash, qint64 now) const;
    double opacity(const Splash& splash, qint64 now) const;
    QPainterPath shape() const;
    void tick();

    QWidget* m_host;
    std::function<QColor()> m_color;
    std::function<QPainterPath()> m_shape;
    std::function<bool()> m_armed;
    std::vector<Splash> m_splashes;
    QElapsedTimer m_clock;
    QTimer m_frames;
};

// A soft shadow picture: `shape` (placed at `extent`, `extent` from the top left) filled in
// `color` and blurred as a Gaussian of the blur radius (sigma = radius × 0.57735 + 0.5), on an
// image `extent` larger on every side. Pictures are kept per shape size, colour and blur, so a
// screen of equal buttons blurs once.
QImage softShadowImage(const QPainterPath& shape, QColor color, double blurRadius, qreal dpr = 1);
// How far a shadow of that blur reaches beyond its shape.
int softShadowExtent(double blurRadius);

// One soft shadow under a widget's shape, drawn outside the widget's rectangle (so the widget
// keeps its size and place): the cached picture, then the widget painted as it is, without an
// offscreen copy of it. The band the shape itself covers (a pill's straight middle) is not
// drawn.
class SoftShadowEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    // `shape` in the widget's coordinates.
    SoftShadowEffect(std::function<QPainterPath()> shape, QColor color, double blurRadius,
                     QPointF offset = {}, QObject* parent = nullptr);
    QColor color() const { return m_color; }
    double blurRadius() const { return m_blur; }
    QPointF offset() const { return m_offset; }
    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    std::function<QPainterPath()> m_shape;
    QColor m_color;
    double m_blur;
    QPointF m_offset;
    // The picture of the last shape painted, and the part of it the shape covers.
    QPainterPath m_lastShape;
    qreal m_lastDpr = 0;
    QImage m_picture;
    QRectF m_covered;
};

} // namespace orvo
