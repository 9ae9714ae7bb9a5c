/*
 * Draws a guided tour over a window: a dark shade with a rounded hole around one highlight, a
 * text, a curved arrow from the text to its target, and a button that ends the tour. A page is a
 * GuidancePage and the GuidanceHighlight at the same index, so m_index selects from both lists. A
 * tap remembers the old highlight in m_from, raises m_index and calls showPage, which starts the
 * two animations. Their ticks store a progress from 0 to 1 and repaint, and painting derives the
 * hole and the arrow from that progress. The last tap and the button both end in finish.
 */
#include "ui/guidance/guidance_layout.h"

#include "ui/theme/app_text_theme.h"
#include "ui/widgets/cross_fade.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/paint_layer.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace orvo {

namespace {

constexpr double kShadeOpacity = 0.87;
constexpr int kTextWidth = 630;
constexpr int kTextMargin = 16;
constexpr int kButtonMargin = 40;
constexpr double kHeadLength = 15;
constexpr double kHeadTurn = 0.8 * std::numbers::pi;

QRectF lerp(const QRectF& a, const QRectF& b, double t) {
    return QRectF(a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t,
                  a.width() + (b.width() - a.width()) * t, a.height() + (b.height() - a.height()) * t);
}

// With y growing downwards, a positive angle turns the vector clockwise on screen.
QPointF rotated(QPointF v, double angle) {
    return QPointF(v.x() * std::cos(angle) - v.y() * std::sin(angle),
                   v.x() * std::sin(angle) + v.y() * std::cos(angle));
}

} // namespace

// isVisible is false while an ancestor is hidden, so a view on a hidden page does not count as
// attached.
bool isAttached(const QWidget* view) {
    return view != nullptr && view->isVisible() && view->window() != nullptr;
}

// The result is in the coordinates of `relativeTo`, or of the view's window when that is null, not
// in screen coordinates. An empty rectangle stands for a view that is hidden, has no size or sits
// in another window.
QRectF globalPaintBounds(const QWidget* view, const QWidget* relativeTo) {
    if (!isAttached(view) || view->size().isEmpty()) {
        return QRectF();
    }
    const QWidget* base = relativeTo != nullptr ? relativeTo : view->window();
    if (base->window() != view->window()) {
        return QRectF();
    }
    // Both corners are mapped to the shared window and subtracted, so `relativeTo` need not be an
    // ancestor of the view: a view at (120, 80) against a base at (20, 30) gives (100, 50).
    return QRectF(
        QPointF(view->mapTo(view->window(), QPoint(0, 0)) - base->mapTo(base->window(), QPoint(0, 0))),
        QSizeF(view->size()));
}

// Builds an arc through both points plus a two-stroke head. For points at different x, `flag`
// makes the arc bulge towards the top of the screen, whichever way it runs, and its absence
// towards the bottom.
QPainterPath guidanceArrowPath(QPointF start, QPointF end, double radius, bool flag, double progress) {
    QPainterPath path;
    const QPointF chord = end - start;
    const double length = std::hypot(chord.x(), chord.y());
    // The chord length is a divisor below, so points that coincide give an empty path.
    if (length < 1e-6 || progress <= 0) {
        return path;
    }
    progress = std::min(progress, 1.0);
    const bool clockwise = (flag && start.x() < end.x()) || (!flag && start.x() > end.x());
    // A circle narrower than the chord cannot pass through both ends, so a small radius grows to
    // half the chord, which gives a half circle.
    const double r = std::max(radius, length / 2);
    const QPointF mid = (start + end) / 2;
    // Distance from the chord's middle to the centre: a radius of 100 and a chord of 120 give
    // sqrt(10000 - 3600) = 80. The max keeps rounding from putting a negative number under the
    // root.
    const double h = std::sqrt(std::max(0.0, r * r - length * length / 4));
    const QPointF normal(-chord.y() / length, chord.x() / length);
    // On screen (y down) a growing angle turns clockwise; the centre is the one whose
    // short arc from the start to the end turns the asked way.
    QPointF centre = mid + normal * h;
    const auto cross = [](QPointF a, QPointF b) { return a.x() * b.y() - a.y() * b.x(); };
    if ((cross(start - centre, end - centre) > 0) != clockwise) {
        centre = mid - normal * h;
    }
    const double a0 = std::atan2(start.y() - centre.y(), start.x() - centre.x());
    const double a1 = std::atan2(end.y() - centre.y(), end.x() - centre.x());
    // The angles wrap at half a turn, so the plain difference can have the wrong sign. From 170 to
    // -170 degrees clockwise it is -340, and one full turn more makes it the 20 degrees wanted.
    double sweep = a1 - a0;
    if (clockwise) {
        while (sweep <= 0) {
            sweep += 2 * std::numbers::pi;
        }
    } else {
        while (sweep >= 0) {
            sweep -= 2 * std::numbers::pi;
        }
    }
    constexpr int kSteps = 48;
    path.moveTo(start);
    // The number of segments follows the drawn part, 24 at half progress and 48 when complete, so
    // the arc stays equally smooth while it grows.
    const int steps = std::max(1, static_cast<int>(std::ceil(kSteps * progress)));
    for (int i = 1; i <= steps; ++i) {
        const double a = a0 + sweep * progress * i / steps;
        path.lineTo(centre + QPointF(std::cos(a), std::sin(a)) * r);
    }
    const double sign = sweep > 0 ? 1.0 : -1.0;
    // The tangent of the circle at the end point, signed so that it points along the direction of
    // travel.
    const QPointF direction = QPointF(-std::sin(a1), std::cos(a1)) * sign;
    // Turning the tangent by 144 degrees either way gives two strokes that point backwards, 36
    // degrees off the line of travel. They stand at the end point throughout and lengthen with the
    // progress up to 15 px.
    for (double turn : {kHeadTurn, -kHeadTurn}) {
        path.moveTo(end);
        path.lineTo(end + rotated(direction, turn) * kHeadLength * progress);
    }
    return path;
}

GuidanceLayout::GuidanceLayout(std::vector<GuidanceHighlight> highlights, std::vector<GuidancePage> pages,
                               std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent)
    , m_highlights(std::move(highlights))
    , m_pages(std::move(pages))
    , m_onFinish(std::move(onFinish))
    , m_text(new QLabel(this))
    , m_button(new QPushButton(this))
    , m_hole(new QVariantAnimation(this))
    , m_arrow(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("GuidanceLayout"));
    setAttribute(Qt::WA_NoSystemBackground);
    m_text->setObjectName(QStringLiteral("guidanceText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setMargin(kTextMargin);
    m_text->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    QFont font = m_text->font();
    setLogicalPixelSize(font, 16);
    m_text->setFont(font);
    // Presses on the text go to the overlay: a tap anywhere but the button advances.
    m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_button->setObjectName(QStringLiteral("guidanceButton"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setMinimumSize(80, 32);
    m_button->setFont(font);
    m_button->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: transparent; "
                       "border: 1px solid white; border-radius: 16px; padding: 4px 16px; }"));
    connect(m_button, &QPushButton::clicked, this, &GuidanceLayout::finish);
    // Over its siblings: the arrow that starts below the text lies over the text.
    m_arrowOverText = new PaintLayer(
        [this](QPainter& painter) {
            // With an empty list m_index has no element to refer to, so the lists are tested
            // first, as in paintEvent.
            if (!m_pages.empty() && !m_highlights.empty() &&
                m_pages[static_cast<std::size_t>(m_index)].begin == GuidanceArrowBegin::below) {
                paintArrow(painter);
            }
        },
        this);
    m_arrowOverText->setObjectName(QStringLiteral("guidanceArrowOverText"));
    // Above the text but below the button, so the arrow does not cross the button's label.
    m_arrowOverText->stackUnder(m_button);
    // paintArrow works in the overlay's coordinates on both surfaces, so the layer needs the same
    // origin and size.
    m_arrowOverText->setGeometry(rect());
    for (QVariantAnimation* animation : {m_hole, m_arrow}) {
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setDuration(kAnimationMs);
    }
    connect(m_hole, &QVariantAnimation::valueChanged, this, [this](const QVariant& t) {
        m_holeProgress = t.toDouble();
        repaintAll();
    });
    connect(m_arrow, &QVariantAnimation::valueChanged, this, [this](const QVariant& t) {
        m_arrowProgress = t.toDouble();
        repaintAll();
    });
    // The first page has no hole before it: starting from its own highlight makes both ends of the
    // interpolation equal, and the hole stands still.
    if (!m_highlights.empty()) {
        m_from = m_highlights.front();
    }
    showPage(false);
}

// Replaces the places and texts while the tour runs and keeps the current page where it still
// exists: at index 3, a new pageCount() of 2 leads to index 1.
void GuidanceLayout::setTargets(std::vector<GuidanceHighlight> highlights, std::vector<GuidancePage> pages) {
    m_highlights = std::move(highlights);
    m_pages = std::move(pages);
    m_index = std::clamp(m_index, 0, std::max(0, pageCount() - 1));
    if (!m_highlights.empty() && m_index < static_cast<int>(m_highlights.size())) {
        // Start and goal become the same highlight, so the hole jumps to its new place instead of
        // sliding there.
        m_from = m_highlights[static_cast<std::size_t>(m_index)];
    }
    m_holeProgress = 1.0;
    showPage(false);
}

void GuidanceLayout::showPage(bool animate) {
    if (m_pages.empty() || m_highlights.empty()) {
        m_text->hide();
        m_button->hide();
        repaintAll();
        return;
    }
    const GuidancePage& page = m_pages[static_cast<std::size_t>(m_index)];
    // Holds references to this call's locals, so it has to run before showPage returns.
    const auto turnPage = [&] {
        m_text->setText(page.text);
        m_text->show();
        // The shorter list sets the number of pages: with three pages and two highlights, index 1
        // is already the last. Only the label changes; the button ends the tour on either.
        const bool last = m_index + 1 >= static_cast<int>(std::min(m_pages.size(), m_highlights.size()));
        m_button->setText(uiText(last ? QStringLiteral("cta.finish") : QStringLiteral("cta.skip")));
        m_button->show();
        placeChildren();
    };
    // A new page's text cross-fades with the one before, in step with the moving hole.
    if (animate) {
        crossFade(m_text, turnPage, kAnimationMs);
    } else {
        turnPage();
    }
    if (animate) {
        m_holeProgress = 0.0;
        // start() does nothing on a running animation, so a tap during a move needs the stop to
        // begin again from 0.
        m_hole->stop();
        m_hole->start();
    }
    // The arrow is drawn from its start when its page is first shown; new places of the same
    // page (a resize, a settings change) keep what is drawn.
    if (animate || !m_arrowShown) {
        m_arrowShown = true;
        m_arrowProgress = 0.0;
        m_arrow->stop();
        m_arrow->start();
    }
    repaintAll();
}

void GuidanceLayout::placeChildren() {
    const QSize window = size();
    // The text is at most 630 wide; its margin lies around it, not inside those 630.
    const int width = std::min(kTextWidth, std::max(0, window.width() - 2 * kTextMargin));
    // The width is fixed before adjustSize because the height of wrapped text depends on it. A
    // window 500 wide gives 468 for the text and 500 for the label; one 1000 wide gives 630 and
    // 662.
    m_text->setFixedWidth(width + 2 * kTextMargin);
    m_text->adjustSize();
    const QSize box = m_text->size();
    if (!m_pages.empty()) {
        const QPointF align = m_pages[static_cast<std::size_t>(m_index)].alignment;
        // An alignment of -1 puts the box at the left or top edge, 0 in the middle and 1 at the
        // right or bottom edge.
        m_text->move(static_cast<int>((window.width() - box.width()) / 2.0 * (1 + align.x())),
                     static_cast<int>((window.height() - box.height()) / 2.0 * (1 + align.y())));
    }
    m_button->adjustSize();
    const QSize button = m_button->size();
    const bool landscape = window.width() > window.height();
    const double free = window.height() - button.height() - 2.0 * kButtonMargin;
    // Landscape centres the button vertically; otherwise it sits a little lower. In a window 800
    // high with a button 32 high, `free` is 688, so y is 384 in landscape and 470 otherwise.
    const double y = kButtonMargin + free / 2.0 * (1 + (landscape ? 0.0 : 0.25));
    m_button->move(window.width() - kButtonMargin - button.width(), static_cast<int>(y));
}

QRectF GuidanceLayout::shownHole() const {
    if (m_highlights.empty()) {
        return QRectF();
    }
    return lerp(m_from.rect, m_highlights[static_cast<std::size_t>(m_index)].rect, m_holeProgress);
}

QPointF GuidanceLayout::arrowStart() const {
    if (m_pages.empty()) {
        return QPointF();
    }
    // The label's box includes its 16 px margin, so the arrow starts at that distance from the
    // text's lines.
    const QRectF box = m_text->geometry();
    return m_pages[static_cast<std::size_t>(m_index)].begin == GuidanceArrowBegin::above
               ? QPointF(box.center().x(), box.top())
               : QPointF(box.center().x(), box.bottom());
}

void GuidanceLayout::paintEvent(QPaintEvent*) {
    if (m_pages.empty() || m_highlights.empty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const GuidanceHighlight& to = m_highlights[static_cast<std::size_t>(m_index)];
    const double radius = m_from.radius + (to.radius - m_from.radius) * m_holeProgress;
    const QRectF hole = shownHole();
    QPainterPath shade;
    // The hole lies inside the window's rectangle and is thus covered twice, which this rule
    // leaves unfilled.
    shade.setFillRule(Qt::OddEvenFill);
    shade.addRect(rect());
    // Corners are capped at half the shorter side: a radius of 30 on a hole 40 high becomes 20.
    const double r = std::min(radius, std::min(hole.width(), hole.height()) / 2);
    shade.addRoundedRect(hole, r, r);
    QColor black(Qt::black);
    black.setAlphaF(kShadeOpacity);
    painter.fillPath(shade, black);

    // An arrow that starts above lies beneath the text; one that starts below is drawn on
    // the layer over it.
    if (m_pages[static_cast<std::size_t>(m_index)].begin == GuidanceArrowBegin::above) {
        paintArrow(painter);
    }
}

void GuidanceLayout::paintArrow(QPainter& painter) const {
    const GuidancePage& page = m_pages[static_cast<std::size_t>(m_index)];
    // Without `flip` the arrow bows away from the text: upwards from its top edge, downwards from
    // its bottom edge.
    const bool flag = page.begin == GuidanceArrowBegin::above ? !page.flip : page.flip;
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(guidanceArrowPath(arrowStart(), page.target, page.arcRadius, flag, m_arrowProgress));
}

void GuidanceLayout::repaintAll() {
    update();
    // The arrow may be on either surface, so both are refreshed together.
    m_arrowOverText->update();
}

void GuidanceLayout::mousePressEvent(QMouseEvent* event) {
    m_pressed = true;
    event->accept();
}

void GuidanceLayout::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // A release counts only after a press that this overlay received itself.
    if (!m_pressed) {
        return;
    }
    m_pressed = false;
    const int count = static_cast<int>(std::min(m_pages.size(), m_highlights.size()));
    if (m_index + 1 < count) {
        // Taken before the index moves on, as the next hole slides from the page being left.
        m_from = m_highlights[static_cast<std::size_t>(m_index)];
        ++m_index;
        showPage(true);
        return;
    }
    finish();
}

// Moves the text, button and arrow layer; highlight rectangles and arrow targets stay as given
// until setTargets brings new ones.
void GuidanceLayout::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_arrowOverText->setGeometry(rect());
    placeChildren();
}

void GuidanceLayout::finish() {
    if (m_finished) {
        return;
    }
    m_finished = true;
    // The handler may delete this overlay, so a local copy keeps the callable alive while it runs,
    // and no member is used afterwards. m_finished is set first so that a repeated call does not
    // run it twice.
    const std::function<void()> done = m_onFinish;
    if (done) {
        done();
    }
}

} // namespace orvo
