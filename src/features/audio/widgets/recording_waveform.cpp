/*
 * Paints a recording's levels as bars in two ways and fades between them. The live view keeps its
 * bars in an image that new levels scroll to the left, then masks a copy at the edges. The
 * recorded view groups all levels into bars that fit the width and keeps them drawn twice, strong
 * and faint, so that a new position only moves the clip between the two. Images are brought up to
 * date when painting, not when data arrives. The switch stacks both views, feeds the selected one
 * and hands the other the latest levels when it is shown.
 */
#include "features/audio/widgets/recording_waveform.h"

#include "ui/theme/app_theme.h"
#include "ui/widgets/kept_drawing.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

#include <algorithm>
#include <cstring>

namespace orvo {

namespace {

constexpr int kBarWidth = 2;
constexpr int kPitch = 3;
constexpr double kRadius = 2;
constexpr double kShortest = 0.05;
constexpr double kEdgeFade = 0.05;
constexpr int kFadeMs = 300;

// Keeps a silent level visible and a level above 1 inside the view: at a height of 40, 0 gives 2
// px and 1.5 gives 40.
double barHeight(double value, int height) {
    return std::clamp(value, kShortest, 1.0) * height;
}

QRectF barRect(double x, double value, int height) {
    const double h = barHeight(value, height);
    return {x, (height - h) / 2.0, double(kBarWidth), h};
}

} // namespace

RecordingWaveformStream::RecordingWaveformStream(int height, QWidget* parent)
    : QWidget(parent)
    , m_height(height) {
    setFixedHeight(height);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RecordingWaveformStream::setWaveform(const Waveform& waveform) {
    if (waveform == m_waveform) {
        return;
    }
    m_waveform = waveform;
    update();
}

int RecordingWaveformStream::visibleBars() const {
    // Rounded up, so a slot cut by the left edge counts too: a width of 100 gives 102 / 3 = 34
    // bars, the last showing only 1 px.
    return int(std::min<qsizetype>(m_waveform.size(), (width() + kPitch - 1) / kPitch));
}

void RecordingWaveformStream::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    renderBars(painter.device()->devicePixelRatioF());
    if (!m_faded.isNull()) {
        painter.drawImage(QPointF(0, 0), m_faded);
    }
}

void RecordingWaveformStream::renderBars(qreal pixelRatio) {
    const QSize pixels = devicePixels(size(), pixelRatio);
    if (pixels.isEmpty()) {
        m_bars = m_faded = m_fade = QImage();
        return;
    }
    bool redraw = !imageFits(m_bars, pixels, pixelRatio);
    if (redraw) {
        m_bars = clearImage(pixels, pixelRatio);
        m_faded = clearImage(pixels, pixelRatio);
        // Each slot keeps its place at a given width: the fade is one alpha per slot.
        m_fade = clearImage(pixels, pixelRatio);
        QPainter fade(&m_fade);
        const double w = width();
        // The fade's length, held to at least 1 px as it divides below. At a width of 300 it is
        // 15, and the newest bar, its centre 1 px from the edge, gets an alpha of 1/15.
        const double reach = std::max(1.0, w * kEdgeFade);
        for (int i = 0; i < (width() + kPitch - 1) / kPitch; ++i) {
            const double x = w - double((i + 1) * kPitch);
            const double centre = x + 1 + kBarWidth / 2.0;
            QColor alpha(Qt::white);
            alpha.setAlphaF(float(std::clamp(std::min(centre, w - centre) / reach, 0.0, 1.0)));
            fade.fillRect(QRectF(x, 0, kPitch, height()), alpha);
        }
    }
    const bool grown = m_waveform.extends(m_drawn);
    if (!redraw && grown && m_waveform.size() == m_drawn.size()) {
        return;
    }
    // New levels move the older bars left by whole slots; a scale that puts slots between
    // pixels, a different recording or more new levels than fit draw everything again.
    const qsizetype added = m_waveform.size() - m_drawn.size();
    const double shift = double(added) * kPitch * pixelRatio;
    // A scroll needs whole pixels: at a ratio of 1.5 one new level shifts by 4.5 and redraws
    // everything, while two shift by 9 and scroll.
    const int step = int(shift);
    if (!redraw && grown && step == shift && step < pixels.width()) {
        // Counted in bytes, four to a pixel, so the image must keep a 32-bit format. Source and
        // target overlap, hence memmove; the strip freed at the right is cleared for the new bars.
        const qsizetype kept = qsizetype(pixels.width() - step) * 4;
        for (int y = 0; y < pixels.height(); ++y) {
            uchar* line = m_bars.scanLine(y);
            std::memmove(line, line + qsizetype(step) * 4, size_t(kept));
            std::memset(line + kept, 0, size_t(step) * 4);
        }
        drawBars(added);
    } else {
        m_bars.fill(Qt::transparent);
        drawBars(m_waveform.size());
    }
    m_drawn = m_waveform;
    QPainter faded(&m_faded);
    // The bars stay unfaded in their own image because the fade belongs to the place, not to the
    // bar; scrolling faded pixels would carry the alpha along. Source replaces the old copy
    // entirely, and DestinationIn then multiplies it by the fade's alpha.
    faded.setCompositionMode(QPainter::CompositionMode_Source);
    faded.drawImage(QPointF(0, 0), m_bars);
    faded.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    faded.drawImage(QPointF(0, 0), m_fade);
}

// Paints the `count` newest levels over what the image holds, without clearing, so the caller must
// have emptied those slots. Each bar takes the right 2 px of its 3 px slot.
void RecordingWaveformStream::drawBars(qsizetype count) {
    QPainter painter(&m_bars);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const double w = width();
    const qsizetype bars = std::min<qsizetype>(count, visibleBars());
    for (qsizetype i = 0; i < bars; ++i) {
        // Newest at the right edge, older ones following to the left.
        const double x = w - double((i + 1) * kPitch) + 1;
        painter.drawRoundedRect(barRect(x, m_waveform.at(i), m_height), kRadius, kRadius);
    }
}

WaveformBars groupWaveform(const Waveform& waveform, int count) {
    WaveformBars result;
    const qsizetype n = waveform.size();
    if (count <= 0 || n == 0) {
        return result;
    }
    // Oldest first: level j from the start is waveform.at(n - 1 - j).
    if (n <= count) {
        result.bars.reserve(size_t(n));
        for (qsizetype j = 0; j < n; ++j) {
            const float level = waveform.at(n - 1 - j);
            result.bars.push_back({level, level});
        }
        return result;
    }
    result.maxima = true;
    result.bars.reserve(size_t(count));
    for (int k = 0; k < count; ++k) {
        // Bounds computed this way cover every level once, in groups that differ by at most one
        // level: 10 levels in 4 groups split at 0, 2, 5, 7 and 10. With more levels than groups
        // none is empty. The factor is widened first so that the product does not overflow an int.
        const qsizetype from = qsizetype(k) * n / count;
        const qsizetype to = qsizetype(k + 1) * n / count;
        double sum = 0;
        float maximum = 0;
        for (qsizetype j = from; j < to; ++j) {
            const float level = waveform.at(n - 1 - j);
            sum += level;
            maximum = std::max(maximum, level);
        }
        result.bars.push_back({float(sum / double(std::max<qsizetype>(1, to - from))), maximum});
    }
    return result;
}

RecordingWaveformSlider::RecordingWaveformSlider(int height, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_height(height) {
    setFixedHeight(height);
}

void RecordingWaveformSlider::setWaveform(const Waveform& waveform) {
    if (waveform == m_waveform) {
        return;
    }
    m_waveform = waveform;
    regroup();
}

void RecordingWaveformSlider::setProgress(double progress) {
    progress = std::clamp(progress, 0.0, 1.0);
    if (progress == m_progress) {
        return;
    }
    m_progress = progress;
    update();
}

void RecordingWaveformSlider::setColor(std::optional<QColor> color) {
    if (color == m_color) {
        return;
    }
    m_color = color;
    update();
}

QColor RecordingWaveformSlider::barColor() const {
    if (m_color) {
        return *m_color;
    }
    const AppThemeData& theme = currentTheme();
    return theme.isDark() ? QColor(Qt::white) : theme.primaryColor;
}

void RecordingWaveformSlider::regroup() {
    // Grouping walks every level: only when the width or the recording changed.
    if (m_groupedWidth == width() && m_groupedSize == m_waveform.size()) {
        update();
        return;
    }
    m_groupedWidth = width();
    m_groupedSize = m_waveform.size();
    // Rounded down so that whole bars fit: 100 px give 33, the last ending at 99.
    m_bars = groupWaveform(m_waveform, width() / kPitch);
    m_barsChanged = true;
    update();
}

void RecordingWaveformSlider::resizeEvent(QResizeEvent*) {
    regroup();
}

void RecordingWaveformSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    renderBars(painter.device()->devicePixelRatioF());
    if (m_played.isNull()) {
        return;
    }
    // The played part at full strength, the rest at 25 %.
    const double split = m_progress * width();
    // Both images hold the bars at the same places, so a bar under the split shows strong on its
    // left and faint on its right; at 300 px and a progress of 0.25 the split is at 75.
    painter.setClipRect(QRectF(0, 0, split, height()));
    painter.drawImage(QPointF(0, 0), m_played);
    painter.setClipRect(QRectF(split, 0, width() - split, height()));
    painter.drawImage(QPointF(0, 0), m_unplayed);
}

void RecordingWaveformSlider::renderBars(qreal pixelRatio) {
    const QSize pixels = devicePixels(size(), pixelRatio);
    const QColor solid = barColor();
    const QColor border = currentTheme().divider;
    if (!m_barsChanged && imageFits(m_played, pixels, pixelRatio) && solid == m_drawnColor &&
        border == m_drawnBorder) {
        return;
    }
    m_barsChanged = false;
    m_drawnColor = solid;
    m_drawnBorder = border;
    if (pixels.isEmpty()) {
        m_played = m_unplayed = QImage();
        return;
    }
    QColor faint = solid;
    faint.setAlphaF(solid.alphaF() * 0.25F);
    // Each part on its own clear image: drawn over the screen later, it looks as if its
    // bars had been drawn there one by one.
    for (QImage* part : {&m_played, &m_unplayed}) {
        *part = clearImage(pixels, pixelRatio);
        QPainter painter(part);
        painter.setRenderHint(QPainter::Antialiasing);
        if (part == &m_unplayed) {
            // Multiplies with the alpha of the colours: with an opaque colour the averages come
            // out at 25 % and the maxima, already faint, at about 6 %.
            painter.setOpacity(0.25);
        }
        for (size_t k = 0; k < m_bars.bars.size(); ++k) {
            const double x = double(k) * kPitch + 1;
            const WaveformBar& bar = m_bars.bars[k];
            if (m_bars.maxima) {
                painter.setPen(QPen(border, 1));
                painter.setBrush(faint);
                painter.drawRoundedRect(barRect(x, bar.maximum, m_height), kRadius, kRadius);
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(solid);
            painter.drawRoundedRect(barRect(x, bar.average, m_height), kRadius, kRadius);
        }
    }
}

// A drag may leave the widget, as Qt keeps sending it the moves while the button is down, so
// positions outside are held to 0 and 1.
double RecordingWaveformSlider::fractionAt(double x) const {
    return width() > 0 ? std::clamp(x / width(), 0.0, 1.0) : 0.0;
}

void RecordingWaveformSlider::mousePressEvent(QMouseEvent* event) {
    // Refused presses go to the base class, which ignores them, so they can reach the parent.
    if (!m_seekable || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    if (m_actions.seekStart) {
        m_actions.seekStart();
    }
    if (m_actions.seekChange) {
        m_actions.seekChange(fractionAt(event->position().x()));
    }
}

// Only the drag flag counts here, so a drag once begun runs on to its release even if seeking is
// turned off meanwhile.
void RecordingWaveformSlider::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging && m_actions.seekChange) {
        m_actions.seekChange(fractionAt(event->position().x()));
    }
}

void RecordingWaveformSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_dragging || event->button() != Qt::LeftButton) {
        return;
    }
    m_dragging = false;
    // The final position goes out before the end of the seek, so the receiver has it when it
    // finishes.
    if (m_actions.seekChange) {
        m_actions.seekChange(fractionAt(event->position().x()));
    }
    if (m_actions.seekEnd) {
        m_actions.seekEnd();
    }
}

RecordingWaveformSwitch::RecordingWaveformSwitch(int height, RecordingWaveformSlider::Actions actions,
                                                 QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // No layout holds the two views; the resize event lays both over the whole area, so they can
    // overlap during the fade.
    m_stream = new RecordingWaveformStream(height, this);
    m_slider = new RecordingWaveformSlider(height, std::move(actions), this);
    m_slider->hide();
}

void RecordingWaveformSwitch::setWaveform(const Waveform& waveform) {
    // The hidden view takes the levels when it shows: the live one repaints per level.
    if (m_showsSlider) {
        m_slider->setWaveform(waveform);
    } else {
        m_stream->setWaveform(waveform);
    }
    // Kept for the view that is hidden now; showSlider hands it over.
    m_pending = waveform;
}

void RecordingWaveformSwitch::showSlider(bool slider) {
    if (slider == m_showsSlider) {
        return;
    }
    m_showsSlider = slider;
    QWidget* incoming = slider ? static_cast<QWidget*>(m_slider) : m_stream;
    QWidget* outgoing = slider ? static_cast<QWidget*>(m_stream) : m_slider;
    if (slider) {
        m_slider->setWaveform(m_pending);
    } else {
        m_stream->setWaveform(m_pending);
    }
    if (m_fade) {
        // A switch back before the fade ended: start from whole views again.
        m_fade->stop();
        // Stopped halfway, an animation does not emit finished, so its clean-up below has not run
        // and the effects are removed here.
        m_stream->setGraphicsEffect(nullptr);
        m_slider->setGraphicsEffect(nullptr);
    }
    auto* effect = new QGraphicsOpacityEffect(incoming);
    // Fully transparent before it is shown, so the view does not flash at full strength. Only this
    // one fades, on top of the other, which stays visible until the end.
    effect->setOpacity(0.0);
    incoming->setGraphicsEffect(effect);
    incoming->show();
    incoming->raise();
    auto* fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(kFadeMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    const QPointer<QWidget> in = incoming;
    const QPointer<QWidget> out = outgoing;
    connect(fade, &QAbstractAnimation::finished, this, [this, in, out] {
        if (in) {
            // The effect costs a layer per frame: gone once the fade is done.
            in->setGraphicsEffect(nullptr);
        }
        if (out && out != (m_showsSlider ? static_cast<QWidget*>(m_slider) : m_stream)) {
            out->hide();
        }
    });
    m_fade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void RecordingWaveformSwitch::resizeEvent(QResizeEvent*) {
    m_stream->setGeometry(rect());
    m_slider->setGeometry(rect());
}

} // namespace orvo
