#include "ui/widgets/slide_switcher.h"

#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QResizeEvent>

namespace orvo {
namespace {

constexpr int kDurationMs = 300;

void animate(QWidget* widget, QPoint from, QPoint to, qreal fromOpacity, qreal toOpacity, QEasingCurve curve,
             QObject* owner, std::function<void()> done) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(fromOpacity);
    widget->setGraphicsEffect(effect);
    auto* group = new QParallelAnimationGroup(owner);
    auto* move = new QPropertyAnimation(widget, "pos", group);
    move->setDuration(kDurationMs);
    move->setStartValue(from);
    move->setEndValue(to);
    move->setEasingCurve(curve);
    auto* fade = new QPropertyAnimation(effect, "opacity", group);
    fade->setDuration(kDurationMs);
    fade->setStartValue(fromOpacity);
    fade->setEndValue(toOpacity);
    fade->setEasingCurve(curve);
    QObject::connect(group, &QAbstractAnimation::finished, owner, std::move(done));
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

SlideSwitcher::SlideSwitcher(QWidget* parent)
    : QWidget(parent) {}

QRect SlideSwitcher::centred(QWidget* widget) const {
    QSize size = widget->sizeHint().boundedTo(this->size());
    if (widget->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag || size.width() <= 0) {
        size.setWidth(width());
    }
    if (widget->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag || size.height() <= 0) {
        size.setHeight(height());
    }
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void SlideSwitcher::setChild(QWidget* child, const QString& key) {
    if (child == m_child || (m_child && !key.isEmpty() && key == m_key)) {
        if (child != m_child) {
            delete child;
        }
        return;
    }
    if (m_outgoing) {
        delete m_outgoing; // a change during a change: the oldest view goes at once
    }
    m_outgoing = m_child;
    m_child = child;
    m_key = key;
    if (child) {
        child->setParent(this);
        const QRect place = centred(child);
        child->setGeometry(place);
        child->show();
        child->raise();
        QPointer<QWidget> incoming(child);
        animate(child, place.topLeft() + QPoint(0, height()), place.topLeft(), 0.0, 1.0,
                QEasingCurve::OutCubic, this, [incoming] {
                    if (incoming) {
                        incoming->setGraphicsEffect(nullptr);
                    }
                });
    }
    if (QWidget* old = m_outgoing) {
        const QPoint at = old->pos();
        QPointer<QWidget> guard(old);
        animate(old, at, at + QPoint(0, height()), 1.0, 0.0, QEasingCurve::InCubic, this, [this, guard] {
            if (guard) {
                guard->deleteLater();
                if (m_outgoing == guard) {
                    m_outgoing = nullptr;
                }
            }
        });
    }
    updateGeometry();
}

QSize SlideSwitcher::sizeHint() const {
    return m_child ? m_child->sizeHint() : QSize();
}

void SlideSwitcher::resizeEvent(QResizeEvent*) {
    if (m_child && !m_outgoing) {
        m_child->setGeometry(centred(m_child));
    }
}

} // namespace orvo
