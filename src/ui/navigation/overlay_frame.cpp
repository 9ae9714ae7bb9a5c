/*
 * Lays one route's content over the window, paints the barrier behind it and moves modal pages in
 * and out. Two numbers hold the motion: m_entry follows the frame's own transition, m_cover that
 * of a page above it. applyMotion turns both into the content's geometry through pageMotion, and
 * relayout must have set m_rest before that. On dismissal a picture of the content takes over the
 * transition and runs it backwards, and a covered page listening to the same transition grows back
 * in step.
 */
#include "ui/navigation/overlay_frame.h"

#include "foundation/env/app_env.h"
#include "ui/navigation/navigator.h"

#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvo {
namespace {

constexpr double kCoveredScale = 0.9;
constexpr double kCoveredLift = 0.06;
constexpr int kSheetRadius = 10;
constexpr double kBlurSigma = 10.0;
// The blur runs on a picture this many times smaller: at sigma 10 nothing finer survives anyway.
constexpr int kBlurShrink = 4;

// The static is set at the first call, and the returned reference lets setMotionEnabled write the
// same value that motionEnabled reads.
bool& motionSwitch() {
    static bool enabled = !AppEnv::isInUnitTest();
    return enabled;
}

// Fast out, then settles: the entry curve; the exit runs it mirrored.
QEasingCurve entryCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.35, 0.91), QPointF(0.33, 0.97), QPointF(1.0, 1.0));
    return curve;
}

// Each control point is 1 minus one of the entry's, in swapped order: (0.33, 0.97) gives (0.67,
// 0.03). Played backwards, the page therefore drops fast at first and then settles.
QEasingCurve exitCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.67, 0.03), QPointF(0.65, 0.09), QPointF(1.0, 1.0));
    return curve;
}

// Where a modal page's content is drawn, in its own coordinates: `entry` slides it up by the
// page's height, `cover` shrinks it about the page's centre and, in sheet form, lifts it.
QTransform pageMotion(QRect area, QRect page, bool sheet, double entry, double cover) {
    const double scale = 1.0 - (1.0 - kCoveredScale) * cover;
    const double dy = (1.0 - entry) * page.height() - (sheet ? kCoveredLift * page.height() * cover : 0.0);
    const QPointF centre(area.width() / 2.0, page.center().y() - area.top());
    // Applied to a point, these steps run from the last to the first: centre to the origin,
    // shrink, then back with the shift, so dy itself is not scaled. For a sheet page 800 high with
    // entry 1 and cover 0.5, scale is 0.95 and dy is -24.
    QTransform t;
    t.translate(centre.x(), centre.y() + dy);
    t.scale(scale, scale);
    t.translate(-centre.x(), -centre.y());
    return t;
}

// The same motion as a place in the window, for the live content.
QRect placedByMotion(QRect area, QRect page, bool sheet, double entry, double cover) {
    return pageMotion(area, page, sheet, entry, cover)
        .mapRect(QRectF(QPointF(0, 0), area.size()))
        .translated(area.topLeft())
        .toRect();
}

// Only the top corners are round. Arc angles count anticlockwise from three o'clock, so a sweep of
// -90 from 180 runs clockwise from the left edge to the top.
QRegion roundedTop(QSize size, int radius) {
    const double w = size.width();
    const double h = size.height();
    const double d = 2.0 * radius;
    QPainterPath path;
    path.moveTo(0, h);
    path.lineTo(0, radius);
    path.arcTo(QRectF(0, 0, d, d), 180, -90);
    path.lineTo(w - radius, 0);
    path.arcTo(QRectF(w - d, 0, d, d), 90, -90);
    path.lineTo(w, h);
    path.closeSubpath();
    return QRegion(path.toFillPolygon().toPolygon());
}

// A picture of a modal page that has closed, sliding down; it takes no input.
class LeavingPage : public QWidget {
public:
    LeavingPage(QWidget* window, QPixmap picture, QRect area, QRect page, bool sheet,
                ModalTransition* transition)
        : QWidget(window)
        , m_picture(std::move(picture))
        , m_area(area)
        , m_page(page)
        , m_sheet(sheet)
        , m_transition(transition) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(QRect(QPoint(0, 0), window->size()));
        // The picture owns the transition from here on; left as a child of the dismissed frame, it
        // would be deleted with that frame in mid-slide.
        transition->setParent(this);
        connect(transition, &QVariantAnimation::valueChanged, this, [this] { update(); });
        // Deleting this widget destroys the transition too, and that signal makes the covered page
        // whole again.
        connect(transition, &QAbstractAnimation::finished, this, &QObject::deleteLater);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(m_area.topLeft());
        // The last argument combines the motion with the translation above; replacing it would
        // draw from the window's corner instead of the area's.
        painter.setWorldTransform(pageMotion(m_area, m_page, m_sheet, m_transition->progress(), 0.0), true);
        painter.drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
    QRect m_area;
    QRect m_page;
    bool m_sheet;
    ModalTransition* m_transition;
};

// A separable Gaussian blur of a premultiplied picture, edges clamped.
QImage gaussianBlur(const QImage& source, double sigma) {
    QImage in = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = in.width();
    const int h = in.height();
    if (w == 0 || h == 0 || sigma <= 0) {
        return in;
    }
    // Beyond three sigma the weights hardly count. Sigma 2.5 gives radius 8 and 17 weights, which
    // are then divided by their sum so that the cut tails do not darken the picture.
    const int radius = static_cast<int>(std::ceil(3.0 * sigma));
    std::vector<double> kernel(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[i + radius] = std::exp(-(i * i) / (2.0 * sigma * sigma));
        sum += kernel[i + radius];
    }
    for (double& k : kernel) {
        k /= sum;
    }
    QImage mid(w, h, QImage::Format_ARGB32_Premultiplied);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    // One pass along rows and one along columns equal the full two-dimensional blur: 34 samples
    // per pixel at radius 8 instead of 289.
    const auto pass = [&](const QImage& from, QImage& to, bool horizontal) {
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(to.scanLine(y));
            for (int x = 0; x < w; ++x) {
                double a = 0, r = 0, g = 0, b = 0;
                for (int i = -radius; i <= radius; ++i) {
                    const int sx = horizontal ? std::clamp(x + i, 0, w - 1) : x;
                    const int sy = horizontal ? y : std::clamp(y + i, 0, h - 1);
                    const QRgb p = reinterpret_cast<const QRgb*>(from.constScanLine(sy))[sx];
                    const double k = kernel[i + radius];
                    a += k * qAlpha(p);
                    r += k * qRed(p);
                    g += k * qGreen(p);
                    b += k * qBlue(p);
                }
                line[x] = qRgba(qRound(r), qRound(g), qRound(b), qRound(a));
            }
        }
    };
    pass(in, mid, true);
    pass(mid, out, false);
    return out;
}

} // namespace

ModalTransition::ModalTransition(QObject* parent)
    : QVariantAnimation(parent) {
    setStartValue(0.0);
    setEndValue(1.0);
    setDuration(kDuration);
    setEasingCurve(entryCurve());
}

double ModalTransition::progress() const {
    return currentValue().toDouble();
}

void ModalTransition::reverse() {
    // Read first, because start() on a stopped animation that runs backward jumps to its end; the
    // saved time is put back after it.
    const int at = currentTime();
    // Both curves end at 1, so swapping them at rest moves nothing. In mid-slide a swap would make
    // the page jump, so the curve stays.
    if (at >= duration()) {
        setEasingCurve(exitCurve());
    }
    setDirection(QAbstractAnimation::Backward);
    if (state() == QAbstractAnimation::Paused) {
        resume();
    } else if (state() == QAbstractAnimation::Stopped) {
        start();
        setCurrentTime(at);
    }
}

void OverlayFrame::setMotionEnabled(bool enabled) {
    motionSwitch() = enabled;
}

bool OverlayFrame::motionEnabled() {
    return motionSwitch();
}

OverlayFrame::OverlayFrame(QWidget* window, QWidget* content, Route* route,
                           std::function<void()> barrierTapped)
    : QWidget(window)
    , m_content(content)
    , m_route(route)
    , m_barrierTapped(std::move(barrierTapped)) {
    // The frame now owns the content, and deleting the frame deletes it. The route is only pointed
    // to and must stay valid while the frame uses it.
    content->setParent(this);
    if (route->kind == RouteKind::toast) {
        // A toast blocks nothing beneath it: the frame is only as big as the toast.
        setAttribute(Qt::WA_NoSystemBackground);
    }
    if (route->blurBackdrop) {
        // Taken before this frame is first shown, so it holds only what lies beneath; blurred
        // once, so nothing in the dialog (its spinner) costs more than a plain repaint.
        const QImage windowPicture = window->grab().toImage();
        const QSize small(std::max(1, window->width() / kBlurShrink),
                          std::max(1, window->height() / kBlurShrink));
        // Sigma shrinks with the picture: 2.5 on a quarter-size copy spreads as far as 10 at full
        // size.
        m_blurred = gaussianBlur(windowPicture.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                                 kBlurSigma / kBlurShrink);
    }
    if (route->kind == RouteKind::modalPage && motionEnabled()) {
        m_transition = new ModalTransition(this);
        // Set before relayout places the content, so the page first appears a page height below
        // its place instead of flashing at rest.
        m_entry = 0.0;
        connect(m_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_entry = value.toDouble();
            applyMotion();
        });
        m_transition->start();
    }
    relayout();
}

// The span whose height sets the slide and lift and whose middle is the pivot of the shrink; it
// can differ from the content's own rectangle. A sheet resting at top 60 in a 400 by 800 window
// gives 400 by 740 from y 60.
QRect OverlayFrame::pageArea() const {
    const QSize window = parentWidget()->size();
    if (m_route->pageGeometry) {
        const QRect page = m_route->pageGeometry(window);
        return QRect(0, page.top(), window.width(), page.height());
    }
    const int top = m_route->sheetForm ? m_rest.top() : 0;
    return QRect(0, top, window.width(), window.height() - top);
}

void OverlayFrame::relayout() {
    const QSize window = parentWidget()->size();
    const QRect area =
        m_route->contentGeometry ? m_route->contentGeometry(window) : QRect(QPoint(0, 0), window);
    // m_rest is in the frame's coordinates. A toast's frame is the area itself, so its content
    // fills rect(); other frames span the window, where both systems agree.
    if (m_route->kind == RouteKind::toast) {
        setGeometry(area);
        m_rest = rect();
    } else {
        setGeometry(QRect(QPoint(0, 0), window));
        m_rest = area;
    }
    if (!m_blurred.isNull()) {
        m_backdrop =
            QPixmap::fromImage(m_blurred.scaled(window, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    applyMotion();
}

// The live content itself moves and, while covered, shrinks (its layout follows): it stays the
// page a person presses, and nothing else draws it.
void OverlayFrame::applyMotion() {
    // At rest the content gets m_rest exactly, free of the transform's rounding.
    const bool atRest = m_entry >= 1.0 && m_cover <= 0.0;
    const QRect placed =
        atRest ? m_rest : placedByMotion(m_rest, pageArea(), m_route->sheetForm, m_entry, m_cover);
    m_content->setGeometry(placed);
    // The mask has a fixed size, so each new geometry needs a new one. Its radius shrinks with the
    // page, from 10 to 9 when fully covered.
    if (m_route->sheetForm && !m_route->pageGeometry) {
        const double scale = 1.0 - (1.0 - kCoveredScale) * m_cover;
        m_content->setMask(roundedTop(placed.size(), qRound(kSheetRadius * scale)));
    }
}

void OverlayFrame::coverWith(ModalTransition* cover) {
    if (cover == nullptr || m_route->kind != RouteKind::modalPage) {
        return;
    }
    // This drops the old transition's destroyed handler as well, which would otherwise reset
    // m_cover while the new page is still covering.
    if (m_coveredBy) {
        m_coveredBy->disconnect(this);
    }
    m_coveredBy = cover;
    connect(cover, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_cover = value.toDouble();
        applyMotion();
    });
    // The covering page goes with its slide: this page is whole again.
    connect(cover, &QObject::destroyed, this, [this] {
        m_cover = 0.0;
        applyMotion();
    });
    m_cover = cover->progress();
    applyMotion();
}

// To follow the covering page back, its dismiss must have reversed the transition before this
// runs; the destroyed handler from coverWith then does the final reset. In other cases the page
// returns to full size at once.
void OverlayFrame::uncover() {
    // A covering page that leaves with motion hands its slide on: this page follows it back.
    if (m_coveredBy && m_coveredBy->state() == QAbstractAnimation::Running &&
        m_coveredBy->direction() == QAbstractAnimation::Backward) {
        return;
    }
    if (m_coveredBy) {
        m_coveredBy->disconnect(this);
        m_coveredBy = nullptr;
    }
    m_cover = 0.0;
    applyMotion();
}

ModalTransition* OverlayFrame::dismiss(bool slide) {
    ModalTransition* leaving = nullptr;
    if (slide && m_transition && isVisible() && m_content->isVisible()) {
        // Drawn from the slide's present point down.
        const QPixmap picture = m_content->grab();
        leaving = m_transition;
        // Cuts only the links to this frame. A covered page keeps its own and goes on following
        // the slide.
        m_transition->disconnect(this);
        auto* page =
            new LeavingPage(parentWidget(), picture, m_rest, pageArea(), m_route->sheetForm, leaving);
        page->stackUnder(this);
        page->show();
        leaving->reverse();
    }
    // The frame disappears now but lives until the event loop deletes it, so a dismissal begun in
    // one of its own event handlers can still return through it.
    hide();
    deleteLater();
    return leaving;
}

void OverlayFrame::paintEvent(QPaintEvent*) {
    if (m_route->barrierColor.alpha() == 0 && m_backdrop.isNull()) {
        return;
    }
    QPainter painter(this);
    if (!m_backdrop.isNull()) {
        painter.drawPixmap(0, 0, m_backdrop);
    }
    painter.fillRect(rect(), m_route->barrierColor);
}

void OverlayFrame::mousePressEvent(QMouseEvent* event) {
    // Accepted even when nothing follows, so that the press does not travel on to the window.
    // Presses the content left unhandled arrive here too, hence the geometry test.
    event->accept();
    if (!m_content->geometry().contains(event->position().toPoint()) && m_route->barrierDismissible &&
        m_barrierTapped) {
        m_barrierTapped();
    }
}

// Escape, not taken by the content, dismisses what a tap outside dismisses.
void OverlayFrame::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_route->barrierDismissible && m_barrierTapped) {
        event->accept();
        m_barrierTapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool OverlayFrame::traps() const {
    // A closing frame lets Qt move the focus on as it hides; a toast covers nothing.
    return m_route->kind != RouteKind::toast && isVisible();
}

// The focus chain is a ring that also runs through widgets outside the content, so those are
// filtered out, and the guard ends a walk that does not come back. A widget with a focus proxy is
// skipped because it would pass the focus on to another.
QList<QWidget*> OverlayFrame::tabStops() const {
    QList<QWidget*> stops;
    int guard = 0;
    for (QWidget* w = m_content->nextInFocusChain(); w != m_content && guard < 10'000;
         w = w->nextInFocusChain(), ++guard) {
        if (m_content->isAncestorOf(w) && w->isVisibleTo(m_content) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus) && w->focusProxy() == nullptr) {
            stops << w;
        }
    }
    const auto at = [this](const QWidget* w) { return w->mapTo(m_content, QPoint(0, 0)); };
    // Rows are compared by exact y: a control at (200, 10) comes before one at (0, 12). Controls
    // at the same point keep their chain order.
    std::stable_sort(stops.begin(), stops.end(), [&](const QWidget* a, const QWidget* b) {
        const QPoint pa = at(a);
        const QPoint pb = at(b);
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return stops;
}

void OverlayFrame::focusEdgeStop(bool next) {
    const QList<QWidget*> stops = tabStops();
    if (stops.isEmpty()) {
        m_content->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return;
    }
    (next ? stops.first() : stops.last())->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool OverlayFrame::focusNextPrevChild(bool next) {
    if (!traps()) {
        return QWidget::focusNextPrevChild(next);
    }
    const QList<QWidget*> stops = tabStops();
    QWidget* current = QApplication::focusWidget();
    while (current && current != m_content && !stops.contains(current)) {
        current = current->parentWidget(); // a field's inner viewport stands for the field
    }
    // Negative when nothing has the focus, when the content itself has it, or when it lies
    // outside; Tab then enters at the first or last stop.
    const qsizetype index = stops.indexOf(current);
    if (index < 0) {
        focusEdgeStop(next);
        return true;
    }
    const qsizetype count = stops.size();
    // Adding count - 1 steps back without a negative remainder: with 3 stops, back from 0 gives 2,
    // and forward from 2 gives 0.
    stops[(index + (next ? 1 : count - 1)) % count]->setFocus(next ? Qt::TabFocusReason
                                                                   : Qt::BacktabFocusReason);
    return true;
}

} // namespace orvo
