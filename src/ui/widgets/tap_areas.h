#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace orvo {

class InkRipple;

// A plain tap area over a child: the whole rectangle takes taps (presses the
// child's own controls do not claim), a hold of the platform's press-and-hold
// interval is a long press, secondary clicks are ignored, and nothing is drawn.
class AdvancedInkWell : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedInkWell(QWidget* child = nullptr, QWidget* parent = nullptr);

    std::function<void()> onTap;
    std::function<void()> onLongPress;
    QWidget* child() const { return m_child; }
    bool isPressed() const { return m_pressed; }

protected:
    void setChild(QWidget* child);
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<QWidget> m_child;
    QTimer m_hold;
    bool m_pressed = false;
    bool m_longPressed = false;
};

// An ink area whose content is built from the hovered flag: entering and leaving
// rebuild it only when the flag changes. With a handler, a press ripples in the theme's
// splash, clipped to the corner radius.
class HoverBuilder : public AdvancedInkWell {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(bool hovered)>;
    explicit HoverBuilder(Builder builder, double cornerRadius = 0, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    int buildCount() const { return m_builds; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setHovered(bool hovered);
    void rebuild();

    Builder m_builder;
    double m_radius;
    InkRipple* m_ripple;
    bool m_hovered = false;
    int m_builds = 0;
};

// An image in greyscale (0.2126 R + 0.7152 G + 0.0722 B) at half opacity.
QImage greyscaleHalfOpacity(QImage image);

// The disabled look: while disabled the child is drawn grey at half opacity, no
// pointer input reaches it, and a tap on the area runs the handler when one is
// given (to say why the control is unavailable). Enabled, the child is untouched.
// The grey picture is taken when the area turns disabled and at every resize.
class VisualDisabler : public QWidget {
    Q_OBJECT
public:
    explicit VisualDisabler(QWidget* child, bool disabled = false, QWidget* parent = nullptr);

    void setVisuallyDisabled(bool disabled);
    bool isDisabledLook() const { return m_disabled; }
    std::function<void()> onDisabledTap;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void takeSnapshot();

    QWidget* m_child;
    QImage m_snapshot;
    bool m_disabled = false;
    bool m_snapshotting = false;
};

} // namespace orvo
