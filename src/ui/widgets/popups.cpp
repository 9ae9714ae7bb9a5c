/*
 * Shows notices in two ways: a card that slides a popup in from its top edge while pushing its
 * content down, and a tappable pill of text. The card turns its visible flag into offsets and
 * moves both children to them, at once or by animation. The pill has a target look of background,
 * margins and radius; changing one of them blends from the look shown at that moment, and the
 * measuring, the painting and the ripple's shape follow the blended look.
 */
#include "ui/widgets/popups.h"

#include "ui/theme/app_theme.h"
#include "ui/widgets/ink.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVariantAnimation>

#include <cmath>

namespace orvo {

// Without a height, showing pushes the content down 40 and hiding parks the popup at -80; with a
// height of 56 the two are 56 and -56.
CardPopupOffsets cardPopupOffsets(bool visible, std::optional<int> height) {
    if (visible) {
        return {height.value_or(40), 0};
    }
    return {0, -height.value_or(80)};
}

bool unreadMessagesPopupVisible(bool enabled, int unreadCount) {
    return enabled && unreadCount > 0;
}

CardPopup::CardPopup(QWidget* content, QWidget* popup, std::optional<int> height, int durationMs,
                     QWidget* parent)
    : QWidget(parent)
    , m_content(content)
    , m_popup(popup)
    , m_height(height)
    , m_duration(durationMs) {
    content->setParent(this);
    popup->setParent(this);
    // Both children now belong to this widget; the popup is raised so that it covers the content
    // where it reaches below the push-down.
    popup->raise();
    // Leaves the content at least 20 when it is pushed down: with no height given, 60 - 40 = 20.
    setMinimumHeight(height.value_or(40) + 20);
    place(false);
}

void CardPopup::setPopupVisible(bool visible) {
    if (visible == m_visible) {
        return;
    }
    m_visible = visible;
    place(true);
}

void CardPopup::resizeEvent(QResizeEvent*) {
    place(false);
}

void CardPopup::place(bool animate) {
    const CardPopupOffsets offsets = cardPopupOffsets(m_visible, m_height);
    // The pill keeps its own height when it needs more than the push-down.
    const int pillHeight = std::max(m_height.value_or(40), m_popup->sizeHint().height());
    // The content shrinks by its offset rather than running past the bottom: in a frame 300 tall,
    // an offset of 40 leaves it 260.
    const QRect content(0, offsets.contentTop, width(), height() - offsets.contentTop);
    const QRect popup(0, offsets.popupTop, width(), pillHeight);
    if (!animate || m_duration <= 0) {
        m_content->setGeometry(content);
        m_popup->setGeometry(popup);
        return;
    }
    // Sizes follow the frame at once; only the positions slide, so a resize during
    // the slide never leaves a stale width behind.
    m_content->resize(content.size());
    m_popup->resize(popup.size());
    for (auto [widget, target] :
         {std::pair{m_content, content.topLeft()}, std::pair{m_popup, popup.topLeft()}}) {
        // With no start value the slide begins wherever the widget is, so a reversal halfway turns
        // back from there without a jump; starting it also stops an earlier animation of the same
        // widget's position.
        auto* animation = new QPropertyAnimation(widget, "pos", this);
        animation->setDuration(m_duration);
        animation->setEndValue(target);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

PrimaryNotificationPopup::PrimaryNotificationPopup(const QString& text, int radius,
                                                   std::optional<QColor> background, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_radius(radius)
    , m_background(background)
    , m_ripple(new InkRipple(this)) {
    // The ripple gets callbacks, not values, so a handler, text or radius set later is picked up
    // when it asks.
    m_ripple->setArmed([this] { return static_cast<bool>(onTap); });
    m_ripple->setShape([this] { return pillPath(); });
    // On the pill's fill (the primary colour in the light theme) the theme's splash would not
    // show: the text's colour inks.
    m_ripple->setColor([this] { return inkOn(textColor()); });
}

namespace {

QColor mixed(const QColor& a, const QColor& b, double t) {
    const auto at = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
    QColor out;
    out.setRgbF(at(a.redF(), b.redF()), at(a.greenF(), b.greenF()), at(a.blueF(), b.blueF()),
                at(a.alphaF(), b.alphaF()));
    return out;
}

} // namespace

QColor PrimaryNotificationPopup::backgroundColor() const {
    if (m_background) {
        return *m_background;
    }
    return currentTheme().isDark() ? QColor(Qt::white) : currentTheme().primaryColor;
}

QSize PrimaryNotificationPopup::sizeHint() const {
    return {qRound(pillRect().width()) + m_margins.left() + m_margins.right(),
            32 + m_margins.top() + m_margins.bottom()};
}

QColor PrimaryNotificationPopup::textColor() const {
    if (m_textColor) {
        return *m_textColor;
    }
    return currentTheme().isDark() ? QColor::fromRgba(0xFF0069A6) : currentTheme().scheme.onSecondary;
}

void PrimaryNotificationPopup::setText(const QString& text) {
    m_text = text;
    update();
}

void PrimaryNotificationPopup::setTrailingText(const QString& text) {
    m_trailing = text;
    update();
}

void PrimaryNotificationPopup::setBackground(std::optional<QColor> background) {
    // The shown look must be taken before the field changes, because it is worked out from the
    // fields; taken afterwards, the blend would start from the new value.
    const Look from = shownLook();
    m_background = background;
    changeLook(from);
}

QColor PrimaryNotificationPopup::shownBackground() const {
    return shownLook().background;
}

PrimaryNotificationPopup::Look PrimaryNotificationPopup::targetLook() const {
    return Look{backgroundColor(), QMarginsF(m_margins), static_cast<double>(m_radius)};
}

PrimaryNotificationPopup::Look PrimaryNotificationPopup::shownLook() const {
    const Look to = targetLook();
    // Once a blend is over m_from is still set, and the progress of 1 is what selects the target.
    if (!m_from || m_progress >= 1) {
        return to;
    }
    // A radius going from 24 to 16 is 24 + (16 - 24) * 0.25 = 22 at a progress of 0.25.
    const double t = m_progress;
    const QMarginsF& a = m_from->margins;
    const QMarginsF& b = to.margins;
    return Look{mixed(m_from->background, to.background, t),
                QMarginsF(a.left() + (b.left() - a.left()) * t, a.top() + (b.top() - a.top()) * t,
                          a.right() + (b.right() - a.right()) * t,
                          a.bottom() + (b.bottom() - a.bottom()) * t),
                m_from->radius + (to.radius - m_from->radius) * t};
}

void PrimaryNotificationPopup::changeLook(const Look& from) {
    // A pill nobody sees yet takes its look at once.
    if (!isVisible()) {
        m_from.reset();
        m_progress = 1;
        update();
        return;
    }
    // Two running animations would both write m_progress and make the pill jump between them;
    // stopping the old one also deletes it, given how it was started.
    if (m_change) {
        m_change->stop();
    }
    m_from = from;
    m_progress = 0;
    auto* animation = new QVariantAnimation(this);
    m_change = animation;
    animation->setDuration(kChangeMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        update();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    update();
}

void PrimaryNotificationPopup::setTextColor(std::optional<QColor> color) {
    m_textColor = color;
    update();
}

void PrimaryNotificationPopup::setShadow(bool shadow) {
    m_shadow = shadow;
    update();
}

void PrimaryNotificationPopup::setMargins(QMargins margins) {
    const Look from = shownLook();
    m_margins = margins;
    changeLook(from);
}

void PrimaryNotificationPopup::setRadius(int radius) {
    const Look from = shownLook();
    m_radius = radius;
    changeLook(from);
}

void PrimaryNotificationPopup::setHorizontalPadding(int padding) {
    m_padding = padding;
    update();
}

void PrimaryNotificationPopup::setFixedTextSize(bool fixed) {
    m_fixedTextSize = fixed;
    updateGeometry();
    update();
}

namespace {

constexpr double kShadowBlur = 4;

} // namespace

// Measuring and drawing both take their fonts here, so the widths pillRect reserves match the
// painted text.
QFont PrimaryNotificationPopup::textFont(int weight) const {
    QFont f(QStringLiteral("Metropolis"));
    if (m_fixedTextSize) {
        setFixedLogicalPixelSize(f, 16);
    } else {
        setLogicalPixelSize(f, 16);
    }
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

// A text 100 wide, a trailing text of 30 and a padding of 12 make 100 + 8 + 30 + 24 = 162; in a
// free width of 300 the pill is centred with 69 on either side. Both its sides are capped at the
// space inside the margins.
QRectF PrimaryNotificationPopup::pillRect() const {
    int content = QFontMetrics(textFont()).horizontalAdvance(m_text);
    if (!m_trailing.isEmpty()) {
        content += 8 + QFontMetrics(textFont(600)).horizontalAdvance(m_trailing);
    }
    // The blended margins are taken off, not the target ones, so the pill glides to its new place
    // as they change.
    const QRectF inside = QRectF(rect()).marginsRemoved(shownLook().margins);
    const double w = std::min<double>(content + 2 * m_padding, inside.width());
    const double h = std::min<double>(32, inside.height());
    return {inside.left() + (inside.width() - w) / 2.0, inside.top(), w, h};
}

QPainterPath PrimaryNotificationPopup::pillPath() const {
    const double radius = shownLook().radius;
    QPainterPath path;
    path.addRoundedRect(pillRect(), radius, radius);
    return path;
}

void PrimaryNotificationPopup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = pillRect();
    const Look look = shownLook();
    const QPainterPath path = pillPath();
    if (m_shadow) {
        // Black at 26 %, 2 px down, blurred by 4.
        const int extent = softShadowExtent(kShadowBlur);
        painter.drawImage(pill.topLeft() + QPointF(-extent, 2 - extent),
                          softShadowImage(path, QColor(0, 0, 0, 66), kShadowBlur, devicePixelRatioF()));
    }
    painter.fillPath(path, look.background);
    m_ripple->paint(painter);
    painter.setPen(textColor());
    const QRectF content = pill.adjusted(m_padding, 0, -m_padding, 0);
    if (m_trailing.isEmpty()) {
        painter.setFont(textFont());
        painter.drawText(content, Qt::AlignCenter, m_text);
        return;
    }
    const int textWidth = QFontMetrics(textFont()).horizontalAdvance(m_text);
    painter.setFont(textFont());
    painter.drawText(QRectF(content.left(), content.top(), textWidth, content.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, m_text);
    painter.setFont(textFont(600));
    // The gap of 8 and the weight of 600 repeat those in pillRect and must change together with
    // them; when the pill is squeezed, the trailing part loses the width.
    painter.drawText(QRectF(content.left() + textWidth + 8, content.top(), content.width() - textWidth - 8,
                            content.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, m_trailing);
}

void PrimaryNotificationPopup::mouseReleaseEvent(QMouseEvent* event) {
    // The margins round the pill take no taps: the release must lie in the pill's rectangle, which
    // during a blend is the one shown.
    if (event->button() == Qt::LeftButton && onTap && pillRect().contains(event->position())) {
        onTap();
    }
}

} // namespace orvo
