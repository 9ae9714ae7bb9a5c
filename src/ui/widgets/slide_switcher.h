#pragma once

#include <QGraphicsEffect>
#include <QPointer>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace orvo {

// How a child of a SlideSwitcher is drawn while it slides: moved down by `offset` from its
// place and at `opacity`. Only the drawing moves: the child stays in its place, so presses
// and the layout see where it comes to rest.
class SlideFadeEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit SlideFadeEffect(QObject* parent = nullptr);

    int offset() const { return m_offset; }
    qreal opacity() const { return m_opacity; }
    void setMotion(int offset, qreal opacity);

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    int m_offset = 0;
    qreal m_opacity = 1.0;
};

// A slot that swaps its child with a slide: the new child rises from one full height below
// its place while fading in (300 ms, ease out), the old one sinks and fades out (300 ms,
// ease in); both are drawn centred while the change runs. The slot takes the new child's
// size at once and follows it as its content grows or shrinks; presses reach the new child
// from the start and never the old one, and the keyboard focus moves off the old one.
class SlideSwitcher : public QWidget {
    Q_OBJECT
public:
    explicit SlideSwitcher(QWidget* parent = nullptr);
    ~SlideSwitcher() override;

    // Takes ownership of `child`. The same widget, or a child with the same non-empty key as
    // the current one, changes nothing and does not animate. The first child shows without a
    // slide; a current child hidden by its owner leaves without one.
    void setChild(QWidget* child, const QString& key = QString());
    // Kept, an old child is hidden when its slide ends instead of being deleted, so its owner
    // can show it again later; the owner decides when it goes.
    void setKeepsChildren(bool keep) { m_keep = keep; }
    QWidget* child() const { return m_child; }
    // The old child while it slides out, else null.
    QWidget* outgoing() const { return m_outgoing; }
    bool isAnimating() const;

private:
    class Slot;

    // Ends a running change at once: the new child in its place, the old one gone.
    void finishChange();
    void dropOutgoing();
    void moveFocusOff(QWidget* old, QWidget* next);
    void applyMotion(qreal progress);

    Slot* m_slot;
    QPointer<QWidget> m_child;
    QPointer<QWidget> m_outgoing;
    QPointer<QVariantAnimation> m_change;
    QString m_key;
    bool m_keep = false;
    // Whether the old child took presses before it began to slide out.
    bool m_outgoingWasTransparent = false;
};

} // namespace orvo
