/*
 * Draws a pill over a list and, when tapped, animates the list's scroll bar back to 0. The scroll
 * bar drives everything: each value change sets the pill's opacity, which also decides whether the
 * pill takes the pointer. follow() ties the pill to a list and replaces any onTap set before it.
 * floatOverParent() separately watches the parent, so the pill keeps its place when that is
 * resized or shown.
 */
#include "ui/widgets/scroll_to_top_button.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollBar>

namespace orvo {

namespace {

constexpr int kGap = 8;
constexpr int kGlyph = 16;

} // namespace

QFont ScrollToTopButton::labelFont() {
    QFont font(QStringLiteral("Metropolis"));
    setLogicalPixelSize(font, 16, kScrollToTopTextDamping);
    return font;
}

ScrollToTopButton::ScrollToTopButton(QWidget* parent)
    : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    // Matches the starting value of 0: an unseen pill must not catch presses before the first
    // scroll.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ScrollToTopButton::floatOverParent() {
    // The flag keeps the filter to one installation; later calls only place the pill again.
    if (parentWidget() != nullptr && !m_floating) {
        m_floating = true;
        parentWidget()->installEventFilter(this);
    }
    place();
}

void ScrollToTopButton::place() {
    QWidget* area = parentWidget();
    if (area == nullptr) {
        return;
    }
    const QSize hint = sizeHint();
    // In a parent of 400 by 600, a pill of 120 by 32 lands at x 140, y 552.
    setGeometry((area->width() - hint.width()) / 2, area->height() - hint.height() - 16, hint.width(),
                hint.height());
    raise();
}

bool ScrollToTopButton::eventFilter(QObject* watched, QEvent* event) {
    if (m_floating && watched == parentWidget() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

QString ScrollToTopButton::label() const {
    return uiText(QStringLiteral("cta.scroll_to_top"));
}

QColor ScrollToTopButton::pillColor() const {
    return currentTheme().primaryColor;
}

QSize ScrollToTopButton::sizeHint() const {
    const QFontMetrics metrics(labelFont());
    // paintEvent() draws at these same offsets, so change both together. A label 80 px wide gives
    // 16 + 80 + 8 + 16 + 16 = 136.
    return {16 + metrics.horizontalAdvance(label()) + kGap + kGlyph + 16,
            4 + qMax(metrics.height(), kGlyph) + 4};
}

void ScrollToTopButton::setVisibilityValue(double value) {
    m_value = qBound(0.0, value, 1.0);
    // At 0 the pill is gone for the pointer too: taps reach the list under it.
    setAttribute(Qt::WA_TransparentForMouseEvents, m_value <= 0);
    update();
}

void ScrollToTopButton::follow(QAbstractScrollArea* list, std::function<void()> afterScroll) {
    QScrollBar* bar = list->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this](int offset) { setVisibilityValue(scrollToTopOpacity(offset)); });
    // The handler may outlive the list, hence the guarded pointer. Taps during a running scroll
    // are dropped, so two animations never compete for the bar.
    onTap = [this, list = QPointer<QAbstractScrollArea>(list), afterScroll = std::move(afterScroll)] {
        if (!list || m_scrolling) {
            return;
        }
        m_scrolling = true;
        auto* animation = new QPropertyAnimation(list->verticalScrollBar(), "value", this);
        animation->setDuration(300);
        animation->setEasingCurve(QEasingCurve::InOutCubic);
        // With no start value set, the animation begins at the bar's current value. Its steps fire
        // valueChanged too, so the pill's opacity follows the list up.
        animation->setEndValue(0);
        connect(animation, &QPropertyAnimation::finished, this, [this, afterScroll] {
            // Cleared first, so afterScroll already sees isScrolling() as false.
            m_scrolling = false;
            if (afterScroll) {
                afterScroll();
            }
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    };
}

void ScrollToTopButton::paintEvent(QPaintEvent*) {
    if (m_value <= 0) {
        return;
    }
    const AppThemeData& theme = currentTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_value);
    QPainterPath pill;
    // Qt limits the radius to half the side, so a pill under 60 px high gets fully round ends.
    pill.addRoundedRect(QRectF(rect()), 30, 30);
    painter.fillPath(pill, pillColor());
    const QColor foreground = theme.scheme.onPrimary;
    painter.setPen(foreground);
    painter.setFont(labelFont());
    const QFontMetrics metrics(labelFont());
    const int textWidth = metrics.horizontalAdvance(label());
    painter.drawText(QRect(16, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, label());
    painter.setFont(AppIcons::font(kGlyph));
    painter.drawText(QRectF(16 + textWidth + kGap, 0, kGlyph, height()), Qt::AlignCenter,
                     AppIcons::text(*AppIcons::materialFor(OrvoGlyph::scrollToTop)));
}

void ScrollToTopButton::mousePressEvent(QMouseEvent* event) {
    // An ignored press goes on to the parent, and its release with it; accepting it brings the
    // release here.
    event->setAccepted(event->button() == Qt::LeftButton && m_value > 0);
}

void ScrollToTopButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_value > 0 && rect().contains(event->position().toPoint()) &&
        onTap) {
        onTap();
    }
}

} // namespace orvo
