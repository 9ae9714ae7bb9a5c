/*
 * Draws a clickable header over a content widget and folds that content away when the header is
 * tapped. The header holds the collapsed flag, and the outer widget reads it from there instead of
 * keeping a copy. A left release passes through the outer widget's event filter, which flips the
 * flag and shows or hides the content at once. The header meanwhile turns its chevron from
 * wherever it stands, each animation step storing the turn and asking for a repaint.
 */
#include "ui/widgets/sticky_header_collapsable.h"

#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/ink.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace orvo {

namespace {

double turnsFor(bool collapsed) {
    // The painter turns clockwise, so 1.0 gives 90 degrees and 3.0 gives 270; the way between them
    // passes 2.0, where the chevron points right.
    return collapsed ? 1.0 : 3.0;
}

} // namespace

StickyHeaderCollapsableSection::StickyHeaderCollapsableSection(const QString& title,
                                                               std::optional<QColor> color, bool collapsed,
                                                               QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_collapsed(collapsed)
    , m_ripple(new InkRipple(this))
    , m_turns(turnsFor(collapsed)) {
    setFixedHeight(46);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    // The right margin keeps the title clear of the chevron: 16 px to the edge, 16 px for its box
    // and a gap of 8. In a 300 px header the title ends at 260 and the box spans 268 to 284.
    row->setContentsMargins(16, 0, 16 + 16 + 8, 0);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    QFont font(QStringLiteral("Metropolis"));
    setLogicalPixelSize(font, 16);
    font.setWeight(QFont::Normal);
    m_title->setFont(font);
    // The theme's small-display colour, again at every switch between light and dark.
    followThemedText(m_title, [](const AppThemeData& theme) { return theme.toolkitText.displaySmall.color; });
    row->addWidget(m_title, 1);
    // The splash of a compact icon button, centred on the 16 px chevron.
    m_ripple->setShape([this] {
        QPainterPath disc;
        disc.addEllipse(chevronCentre(), 20, 20);
        return disc;
    });
    m_turn.setDuration(300);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_turns = value.toDouble();
        update();
    });
}

QString StickyHeaderCollapsableSection::title() const {
    return m_title->text();
}

QColor StickyHeaderCollapsableSection::backgroundColor() const {
    return m_color.value_or(currentTheme().scaffoldBackground);
}

void StickyHeaderCollapsableSection::setCollapsed(bool collapsed) {
    if (collapsed == m_collapsed) {
        return;
    }
    m_collapsed = collapsed;
    // Starting an animation that is still running has no effect, so a turn under way is stopped
    // first. The new one begins at the current m_turns: a toggle at 2.2 goes on from 2.2 without a
    // jump.
    m_turn.stop();
    m_turn.setStartValue(m_turns);
    m_turn.setEndValue(turnsFor(collapsed));
    m_turn.start();
}

bool StickyHeaderCollapsableSection::isChevronRippling() const {
    return m_ripple->isActive();
}

QPointF StickyHeaderCollapsableSection::chevronCentre() const {
    return {width() - 16 - 8.0, height() / 2.0};
}

// The press and its release are the header's (its section toggles on the release); they go
// no further up.
void StickyHeaderCollapsableSection::mousePressEvent(QMouseEvent* event) {
    event->setAccepted(event->button() == Qt::LeftButton);
}

void StickyHeaderCollapsableSection::mouseReleaseEvent(QMouseEvent* event) {
    event->setAccepted(event->button() == Qt::LeftButton);
}

void StickyHeaderCollapsableSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), backgroundColor());
    // Painted over the fill and before the painter is moved, because the ripple's shape is given
    // in the widget's own coordinates.
    m_ripple->paint(painter);
    // A left-pointing chevron in a 16 px box at the right end, turned by quarter turns.
    painter.translate(chevronCentre());
    painter.rotate(m_turns * 90);
    QPainterPath chevron;
    chevron.moveTo(3, -6);
    chevron.lineTo(-3, 0);
    chevron.lineTo(3, 6);
    painter.setPen(
        QPen(currentTheme().textTheme.headline.color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);
}

StickyHeaderCollapsable::StickyHeaderCollapsable(const QString& title, QWidget* content,
                                                 std::optional<QColor> headerColor, QWidget* parent)
    : QWidget(parent)
    , m_content(content) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new StickyHeaderCollapsableSection(title, headerColor, false, this);
    m_header->installEventFilter(this);
    column->addWidget(m_header);
    // The list scrolls inside its own viewport, so the header above it stays put.
    column->addWidget(content, 1);
}

void StickyHeaderCollapsable::toggle() {
    const bool collapsed = !m_header->isCollapsed();
    m_header->setCollapsed(collapsed);
    m_content->setVisible(!collapsed);
}

bool StickyHeaderCollapsable::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_header && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The header accepted the press, so its release arrives here even when the pointer has
        // left; the rectangle check makes such a release cancel the tap.
        if (mouse->button() == Qt::LeftButton && m_header->rect().contains(mouse->position().toPoint())) {
            // Not taken here: the release still reaches the chevron's ripple.
            toggle();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvo
