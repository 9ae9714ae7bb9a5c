/*
 * Gives controls two decorations: ink that spreads from a press, and a blurred shadow under a
 * shape. For the ink, an event filter on the host records presses and releases as timestamps, a 16
 * ms timer asks for repaints, and each paint works out radius and opacity from the clock, so late
 * frames do not slow it. The host must call the paint method itself. For the shadow, a shape is
 * rasterised to an alpha mask, blurred, tinted and kept in a shared cache; the effect holds its
 * last picture until the shape or pixel ratio changes, and draws the widget over it.
 */
#include "ui/widgets/ink.h"

#include "ui/theme/app_theme.h"

#include <QCache>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace orvo {

QColor inkSplashColor() {
    return inkOn(currentTheme().primaryColor);
}

// The given colour's own alpha is replaced, not multiplied, so a half-transparent content colour
// also yields ink at 0.15.
QColor inkOn(QColor content) {
    content.setAlphaF(0.15f);
    return content;
}

// The host is also the QObject parent, so it deletes the ripple with its other children and the
// plain pointer to it needs no guard. The clock starts here and never restarts, which keeps the
// times of overlapping splashes comparable.
InkRipple::InkRipple(QWidget* host)
    : QObject(host)
    , m_host(host) {
    m_clock.start();
    m_frames.setInterval(16);
    connect(&m_frames, &QTimer::timeout, this, &InkRipple::tick);
    host->installEventFilter(this);
}

void InkRipple::setColor(std::function<QColor()> color) {
    m_color = std::move(color);
}

void InkRipple::setShape(std::function<QPainterPath()> shape) {
    m_shape = std::move(shape);
}

void InkRipple::setArmed(std::function<bool()> armed) {
    m_armed = std::move(armed);
}

QPainterPath InkRipple::shape() const {
    if (m_shape) {
        return m_shape();
    }
    QPainterPath path;
    path.addRect(QRectF(m_host->rect()));
    return path;
}

bool InkRipple::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_host) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Qt sends a double-click event in place of the second press, so both cases start a
        // splash; otherwise quick repeated taps would show ink only every other time. Earlier
        // splashes stay in the list and fade on their own.
        if (mouse->button() == Qt::LeftButton && m_host->isEnabled() && (!m_armed || m_armed()) &&
            shape().contains(mouse->position())) {
            m_splashes.push_back({mouse->position(), m_clock.elapsed()});
            m_frames.start();
            m_host->update();
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            const qint64 now = m_clock.elapsed();
            for (Splash& splash : m_splashes) {
                // Splashes that are already fading keep their first release time; only the one
                // still held is stamped. The spread is read before the release time is set,
                // because afterwards it would be computed by the released formula.
                if (splash.releasedAt < 0) {
                    splash.spreadAtRelease = spread(splash, now);
                    splash.releasedAt = now;
                }
            }
        }
        break;
    case QEvent::Hide:
    case QEvent::EnabledChange:
        // A held splash is never dropped by the timer, so if the host is hidden or disabled before
        // a release arrives, it would keep the timer running and reappear later.
        m_splashes.clear();
        m_frames.stop();
        break;
    default:
        break;
    }
    // Watching only: the control handles the press as if no ripple were there.
    return false;
}

// Continues from where the held phase stopped, so the edge does not jump on release. Held for 500
// ms gives 0.5; 90 ms after release the remaining half is 90 / 225 = 0.4 done, giving 0.7.
double InkRipple::spread(const Splash& splash, qint64 now) const {
    if (splash.releasedAt < 0) {
        return std::min(1.0, static_cast<double>(now - splash.pressedAt) / kHeldSpreadMs);
    }
    const double after = std::min(1.0, static_cast<double>(now - splash.releasedAt) / kSpreadMs);
    return splash.spreadAtRelease + (1 - splash.spreadAtRelease) * after;
}

double InkRipple::opacity(const Splash& splash, qint64 now) const {
    // The extra 16 ms is one frame, so ink painted at the moment of the press already has 16 / 75,
    // about 0.21, and is full after 59 ms. A quick tap fades in and out at once, the two factors
    // being multiplied.
    const double in = std::min(1.0, static_cast<double>(now - splash.pressedAt + 16) / kFadeInMs);
    if (splash.releasedAt < 0) {
        return in;
    }
    return in * std::max(0.0, 1 - static_cast<double>(now - splash.releasedAt) / kFadeOutMs);
}

void InkRipple::tick() {
    const qint64 now = m_clock.elapsed();
    // The fade-out outlasts the released spread, 375 ms against 225 ms, so a splash has filled the
    // shape before it is removed.
    std::erase_if(m_splashes, [now](const Splash& splash) {
        return splash.releasedAt >= 0 && now - splash.releasedAt >= kFadeOutMs;
    });
    if (m_splashes.empty()) {
        m_frames.stop();
    }
    // Runs even when the list has just emptied, since the host needs one more paint to wipe the
    // last ink.
    m_host->update();
}

void InkRipple::paint(QPainter& painter) const {
    if (m_splashes.empty()) {
        return;
    }
    const QPainterPath clip = shape();
    const QRectF bounds = clip.boundingRect();
    const QColor base = m_color ? m_color() : inkSplashColor();
    const qint64 now = m_clock.elapsed();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(clip, Qt::IntersectClip);
    painter.setPen(Qt::NoPen);
    for (const Splash& splash : m_splashes) {
        // Far enough to reach the shape's farthest corner from the press point.
        double reach = 0;
        for (const QPointF& corner :
             {bounds.topLeft(), bounds.topRight(), bounds.bottomLeft(), bounds.bottomRight()}) {
            reach =
                std::max(reach, std::hypot(corner.x() - splash.origin.x(), corner.y() - splash.origin.y()));
        }
        // Halfway through the spread, t = 0.5, the radius is already 1 - 0.125 = 0.875 of the
        // reach.
        const double t = spread(splash, now);
        // Fast at first and easing out, as ink soaks outwards.
        const double radius = reach * (1 - std::pow(1 - t, 3));
        QColor ink = base;
        ink.setAlphaF(static_cast<float>(base.alphaF() * opacity(splash, now)));
        painter.setBrush(ink);
        painter.drawEllipse(splash.origin, radius, radius);
    }
    painter.restore();
}

namespace {

double sigmaFor(double blurRadius) {
    return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0;
}

// A separable Gaussian over an 8-bit alpha image, the edges taken as empty.
void gaussianBlur(QImage& alpha, double sigma) {
    if (sigma <= 0) {
        return;
    }
    // Three sigmas each way hold nearly all of a Gaussian's weight; sigma 5.12 gives r = 16 and 33
    // weights.
    const int r = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(static_cast<size_t>(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) {
        kernel[static_cast<size_t>(i + r)] = std::exp(-(i * i) / (2 * sigma * sigma));
        sum += kernel[static_cast<size_t>(i + r)];
    }
    // The cut-off weights are scaled to sum to 1, so fully covered areas far from an edge stay at
    // 255.
    for (double& k : kernel) {
        k /= sum;
    }
    const int w = alpha.width();
    const int h = alpha.height();
    std::vector<double> in(static_cast<size_t>(w) * h);
    std::vector<double> out(in.size());
    for (int y = 0; y < h; ++y) {
        const uchar* line = alpha.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            in[static_cast<size_t>(y) * w + x] = line[x];
        }
    }
    const auto pass = [&](bool horizontal) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double v = 0;
                for (int i = -r; i <= r; ++i) {
                    const int sx = horizontal ? x + i : x;
                    const int sy = horizontal ? y : y + i;
                    if (sx >= 0 && sx < w && sy >= 0 && sy < h) {
                        v += kernel[static_cast<size_t>(i + r)] * in[static_cast<size_t>(sy) * w + sx];
                    }
                }
                out[static_cast<size_t>(y) * w + x] = v;
            }
        }
        // The swap makes this pass's result the next one's input and leaves the final values in
        // the input buffer, which is read back below. Values stay doubles between passes, so
        // rounding happens once.
        in.swap(out);
    };
    pass(true);
    pass(false);
    for (int y = 0; y < h; ++y) {
        uchar* line = alpha.scanLine(y);
        for (int x = 0; x < w; ++x) {
            line[x] =
                static_cast<uchar>(std::clamp(std::lround(in[static_cast<size_t>(y) * w + x]), 0L, 255L));
        }
    }
}

// Points are taken relative to the shape's top left and rounded to hundredths, so equal shapes at
// different places share one picture.
QString shadowKey(const QPainterPath& shape, QColor color, double blurRadius, qreal dpr) {
    const QPointF origin = shape.boundingRect().topLeft();
    QString key = QStringLiteral("%1/%2/%3:").arg(color.rgba()).arg(blurRadius).arg(dpr);
    for (int i = 0; i < shape.elementCount(); ++i) {
        const QPainterPath::Element e = shape.elementAt(i);
        key += QStringLiteral("%1,%2,%3;")
                   .arg(static_cast<int>(e.type))
                   .arg(std::lround((e.x - origin.x()) * 100))
                   .arg(std::lround((e.y - origin.y()) * 100));
    }
    return key;
}

} // namespace

int softShadowExtent(double blurRadius) {
    return static_cast<int>(std::ceil(3 * sigmaFor(blurRadius)));
}

QImage softShadowImage(const QPainterPath& shape, QColor color, double blurRadius, qreal dpr) {
    // A few hundred kilobytes: the shapes of a screen's buttons and pills.
    static QCache<QString, QImage> cache(4 * 1024 * 1024);
    const QString key = shadowKey(shape, color, blurRadius, dpr);
    if (const QImage* kept = cache.object(key)) {
        return *kept;
    }
    const int extent = softShadowExtent(blurRadius);
    const QRectF bounds = shape.boundingRect();
    const QSize logical(static_cast<int>(std::ceil(bounds.width())) + 2 * extent,
                        static_cast<int>(std::ceil(bounds.height())) + 2 * extent);
    // Sized in device pixels: a 100 x 40 shape with blur 8 has extent 16, so 132 x 72 logical and
    // 264 x 144 pixels at ratio 2. The sigma below is scaled by the same ratio.
    QImage alpha(logical * dpr, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter p(&alpha);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.translate(extent - bounds.left(), extent - bounds.top());
        p.fillPath(shape, Qt::black);
    }
    gaussianBlur(alpha, sigmaFor(blurRadius) * dpr);
    QImage image(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    const double a = color.alphaF();
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar* from = alpha.constScanLine(y);
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < alpha.width(); ++x) {
            // The target format is premultiplied, so the colour channels are scaled along with
            // alpha: coverage 51 of an opaque colour gives k = 0.2, turning red 200 into 40 with
            // alpha 51.
            const double k = from[x] / 255.0 * a;
            to[x] = qRgba(static_cast<int>(std::lround(color.red() * k)),
                          static_cast<int>(std::lround(color.green() * k)),
                          static_cast<int>(std::lround(color.blue() * k)),
                          static_cast<int>(std::lround(255 * k)));
        }
    }
    image.setDevicePixelRatio(dpr);
    // The cache owns its copy and may delete it at once if it exceeds the budget, so the local
    // image is returned instead.
    cache.insert(key, new QImage(image), static_cast<int>(image.sizeInBytes()));
    return image;
}

SoftShadowEffect::SoftShadowEffect(std::function<QPainterPath()> shape, QColor color, double blurRadius,
                                   QPointF offset, QObject* parent)
    : QGraphicsEffect(parent)
    , m_shape(std::move(shape))
    , m_color(color)
    , m_blur(blurRadius)
    , m_offset(offset) {}

// For a 100 x 40 rectangle, blur 8 and offset (0, 4), the result runs from (-16, -12) to (116,
// 60). It grows the widget's rectangle, not the shape, so the shape has to lie within that
// rectangle.
QRectF SoftShadowEffect::boundingRectFor(const QRectF& rect) const {
    const int extent = softShadowExtent(m_blur);
    return rect.united(rect.translated(m_offset).adjusted(-extent, -extent, extent, extent));
}

void SoftShadowEffect::draw(QPainter* painter) {
    const QPainterPath shape = m_shape();
    if (!shape.isEmpty()) {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1;
        const int extent = softShadowExtent(m_blur);
        const QRectF bounds = shape.boundingRect();
        if (shape != m_lastShape || dpr != m_lastDpr) {
            m_lastShape = shape;
            m_lastDpr = dpr;
            m_picture = softShadowImage(shape, m_color, m_blur, dpr);
            // A pill covers its bounds between its two round ends; a shadow drawn there is hidden.
            const double end = bounds.height() / 2;
            // For a 100 x 40 pill at the origin this is x 20 to 80, y 1 to 39, or (36, 17) to (96,
            // 55) in the picture with extent 16. A shape no wider than it is high has no middle,
            // and its picture is drawn whole.
            const QRectF middle = bounds.adjusted(end, 1, -end, -1);
            m_covered = middle.width() > 0 && shape.contains(middle)
                            ? middle.translated(extent - bounds.left(), extent - bounds.top())
                            : QRectF();
        }
        const QPointF at = bounds.topLeft() + m_offset - QPointF(extent, extent);
        const QRectF whole(QPointF(0, 0), QSizeF(m_picture.size()) / dpr);
        // An offset moves the picture relative to the shape, so the covered part no longer lines
        // up and nothing is left out.
        if (m_covered.isEmpty() || !m_offset.isNull()) {
            painter->drawImage(at, m_picture);
        } else {
            const auto part = [&](const QRectF& r) {
                // The target is in logical units but the source rectangle is in image pixels,
                // hence the scaling. The four parts are full-height left and right ends, then
                // strips above and below the middle, without overlap that would darken the shadow
                // twice.
                painter->drawImage(r.translated(at), m_picture, QRectF(r.topLeft() * dpr, r.size() * dpr));
            };
            part(QRectF(0, 0, m_covered.left(), whole.height()));
            part(QRectF(m_covered.right(), 0, whole.width() - m_covered.right(), whole.height()));
            part(QRectF(m_covered.left(), 0, m_covered.width(), m_covered.top()));
            part(QRectF(m_covered.left(), m_covered.bottom(), m_covered.width(),
                        whole.height() - m_covered.bottom()));
        }
    }
    // Straight onto the painter: no offscreen copy of the widget per paint.
    drawSource(painter);
}

} // namespace orvo
