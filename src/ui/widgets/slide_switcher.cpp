#include "ui/widgets/slide_switcher.h"

#include <QApplication>
#include <QEasingCurve>
#include <QLayout>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvo {
namespace {

constexpr int kDurationMs = 300;

} // namespace

SlideFadeEffect::SlideFadeEffect(QObject* parent)
    : QGraphicsEffect(parent) {}

void SlideFadeEffect::setMotion(int offset, qreal opacity) {
    if (offset == m_offset && qFuzzyCompare(opacity, m_opacity)) {
        return;
    }
    m_offset = offset;
    m_opacity = opacity;
    updateBoundingRect();
    update();
}

QRectF SlideFadeEffect::boundingRectFor(const QRectF& rect) const {
    return rect.united(rect.translated(0, m_offset));
}

void SlideFadeEffect::draw(QPainter* painter) {
    if (m_opacity <= 0.0) {
        return;
    }
    if (m_offset == 0 && m_opacity >= 1.0) {
        drawSource(painter);
        return;
    }
    QPoint at;
    const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &at, QGraphicsEffect::NoPad);
    if (picture.isNull()) {
        return;
    }
    painter->save();
    painter->setOpacity(m_opacity);
    painter->drawPixmap(at + QPoint(0, m_offset), picture);
    painter->restore();
}

// Lays out the current child (and the old one while it slides out) centred in the slot, and
// gives the slot the current child's size, so a change of the child's content reaches the
// layouts above as it would through any layout.
class SlideSwitcher::Slot : public QLayout {
public:
    explicit Slot(QWidget* owner)
        : QLayout(owner) {
        setContentsMargins(0, 0, 0, 0);
    }
    ~Slot() override {
        for (QWidgetItem*& item : m_items) {
            delete item;
            item = nullptr;
        }
    }

    // Index 0 is the current child, 1 the old one; either may be null.
    void put(int index, QWidget* widget) {
        QWidgetItem*& item = m_items[static_cast<std::size_t>(index)];
        if (item != nullptr && item->widget() == widget) {
            return;
        }
        delete item;
        item = widget != nullptr ? new QWidgetItem(widget) : nullptr;
        invalidate();
    }

    void addItem(QLayoutItem* item) override {
        // Children arrive through put(); a stray item is not laid out.
        delete item;
    }
    int count() const override {
        return static_cast<int>(std::count_if(m_items.begin(), m_items.end(),
                                              [](const QWidgetItem* item) { return item != nullptr; }));
    }
    QLayoutItem* itemAt(int index) const override {
        for (QWidgetItem* item : m_items) {
            if (item != nullptr && index-- == 0) {
                return item;
            }
        }
        return nullptr;
    }
    QLayoutItem* takeAt(int index) override {
        for (QWidgetItem*& item : m_items) {
            if (item != nullptr && index-- == 0) {
                QWidgetItem* taken = item;
                item = nullptr;
                invalidate();
                return taken;
            }
        }
        return nullptr;
    }

    QSize sizeHint() const override { return current() ? current()->sizeHint() : QSize(0, 0); }
    QSize minimumSize() const override { return current() ? current()->minimumSize() : QSize(0, 0); }
    Qt::Orientations expandingDirections() const override {
        return current() ? current()->expandingDirections() : Qt::Orientations();
    }
    bool hasHeightForWidth() const override { return current() && current()->hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        return hasHeightForWidth() ? current()->heightForWidth(width) : -1;
    }

    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        if (current() != nullptr && !current()->isEmpty()) {
            current()->setGeometry(centred(current(), rect));
        }
        if (QWidgetItem* old = m_items[1]; old != nullptr && !old->isEmpty()) {
            // The old child keeps the size it had, so its content is not laid out again while it
            // leaves; where it is larger than the slot, the slot cuts it.
            QSize size = old->widget()->size();
            if (old->expandingDirections() & Qt::Horizontal) {
                size.setWidth(rect.width());
            }
            old->widget()->setGeometry(QRect(rect.topLeft() + QPoint((rect.width() - size.width()) / 2,
                                                                     (rect.height() - size.height()) / 2),
                                             size));
        }
    }

private:
    QWidgetItem* current() const { return m_items[0]; }

    static QRect centred(const QLayoutItem* item, const QRect& area) {
        QSize size = item->sizeHint().boundedTo(area.size());
        if (item->expandingDirections() & Qt::Horizontal || size.width() <= 0) {
            size.setWidth(area.width());
        }
        if (item->expandingDirections() & Qt::Vertical || size.height() <= 0) {
            size.setHeight(area.height());
        }
        if (item->hasHeightForWidth()) {
            size.setHeight(std::min(area.height(), item->heightForWidth(size.width())));
        }
        size = size.boundedTo(item->maximumSize()).expandedTo(item->minimumSize()).boundedTo(area.size());
        return QRect(area.topLeft() +
                         QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2),
                     size);
    }

    std::array<QWidgetItem*, 2> m_items{};
};

SlideSwitcher::SlideSwitcher(QWidget* parent)
    : QWidget(parent)
    , m_slot(new Slot(this)) {}

SlideSwitcher::~SlideSwitcher() {
    if (m_change) {
        m_change->stop();
    }
}

bool SlideSwitcher::isAnimating() const {
    return m_change && m_change->state() == QAbstractAnimation::Running;
}

void SlideSwitcher::applyMotion(qreal progress) {
    if (m_child) {
        if (auto* effect = qobject_cast<SlideFadeEffect*>(m_child->graphicsEffect())) {
            const qreal eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(progress);
            effect->setMotion(static_cast<int>(std::lround((1.0 - eased) * height())), eased);
        }
    }
    if (m_outgoing) {
        if (auto* effect = qobject_cast<SlideFadeEffect*>(m_outgoing->graphicsEffect())) {
            const qreal eased = QEasingCurve(QEasingCurve::InCubic).valueForProgress(progress);
            effect->setMotion(static_cast<int>(std::lround(eased * height())), 1.0 - eased);
        }
    }
}

void SlideSwitcher::dropOutgoing() {
    QWidget* old = m_outgoing;
    m_outgoing = nullptr;
    m_slot->put(1, nullptr);
    if (old == nullptr) {
        return;
    }
    old->setGraphicsEffect(nullptr);
    old->setAttribute(Qt::WA_TransparentForMouseEvents, m_outgoingWasTransparent);
    if (m_keep) {
        old->hide();
    } else {
        old->deleteLater();
    }
}

void SlideSwitcher::finishChange() {
    if (m_change) {
        // Stopping reports no end: the ends are done here.
        m_change->stop();
        delete m_change;
    }
    if (m_child) {
        m_child->setGraphicsEffect(nullptr);
    }
    dropOutgoing();
}

void SlideSwitcher::moveFocusOff(QWidget* old, QWidget* next) {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr || (focused != old && !old->isAncestorOf(focused))) {
        return;
    }
    // As a stacked page change does: the new child's own focus, else its first tab stop, else
    // nowhere, so keys never reach a view that is leaving.
    if (next != nullptr) {
        if (QWidget* own = next->focusWidget()) {
            own->setFocus();
            return;
        }
        for (QWidget* w = focused->nextInFocusChain(); w != focused; w = w->nextInFocusChain()) {
            if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() &&
                w->isVisibleTo(next) && w->isEnabled() && next->isAncestorOf(w)) {
                w->setFocus();
                return;
            }
        }
    }
    focused->clearFocus();
}

void SlideSwitcher::setChild(QWidget* child, const QString& key) {
    if (child == m_child || (m_child && !key.isEmpty() && key == m_key)) {
        if (child != m_child && !m_keep) {
            delete child;
        }
        return;
    }
    finishChange();
    // The first child simply shows: only a change of child slides.
    const bool first = m_child == nullptr;
    QWidget* old = m_child;
    if (old != nullptr && old->isHidden()) {
        // Its owner has taken it away already: nothing to slide out.
        old = nullptr;
    }
    m_child = child;
    m_key = key;
    m_slot->put(0, child);
    if (old != nullptr) {
        m_outgoing = old;
        m_outgoingWasTransparent = old->testAttribute(Qt::WA_TransparentForMouseEvents);
        // Presses go to the new child from the start, even where only the old one is drawn.
        old->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        old->setGraphicsEffect(new SlideFadeEffect(old));
        m_slot->put(1, old);
    }
    if (child != nullptr) {
        if (child->parentWidget() != this) {
            child->setParent(this);
        }
        if (!first) {
            child->setGraphicsEffect(new SlideFadeEffect(child));
        }
        child->show();
        child->raise();
    }
    if (old != nullptr) {
        moveFocusOff(old, child);
    }
    // The new child has its place and the slot its size before anything can press there.
    m_slot->activate();
    if (parentWidget() != nullptr && parentWidget()->layout() != nullptr && isVisible()) {
        parentWidget()->layout()->activate();
    }
    if (first || (old == nullptr && child == nullptr)) {
        return;
    }
    auto* change = new QVariantAnimation(this);
    change->setDuration(kDurationMs);
    change->setStartValue(0.0);
    change->setEndValue(1.0);
    connect(change, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyMotion(value.toReal()); });
    connect(change, &QAbstractAnimation::finished, this, [this, change] {
        if (m_change != change) {
            return;
        }
        change->deleteLater();
        if (m_child) {
            m_child->setGraphicsEffect(nullptr);
        }
        dropOutgoing();
    });
    m_change = change;
    applyMotion(0.0);
    change->start();
}

} // namespace orvo
