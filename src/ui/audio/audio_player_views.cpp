/*
 * Draws the animated playback icon and the rounded bar that holds it beside a content view. Both
 * can follow a pulse animation owned elsewhere: its ticks trigger repaints, and the paint code
 * then reads the pulse's current value. The icon widget adds two animations of its own, one for
 * swapping icons and one for turning the spinner. The bar keeps its box as two images, so a pulse
 * tick changes the opacity of the fill without drawing the shape again. Without a pulse, or with a
 * stopped one, both are drawn at rest.
 */
#include "ui/audio/audio_player_views.h"

#include "ui/theme/app_theme.h"
#include "ui/widgets/cross_fade.h"
#include "ui/widgets/kept_drawing.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace orvo {

// The icon shows the state itself, not what a press would do: playing gives the play symbol and
// playingPaused the pause symbol. The last two cases are listed instead of using a default, so a
// compiler can warn when a new state is missing.
AudioStateIcon audioStateIcon(PlaybackControlsState state) {
    switch (state) {
    case PlaybackControlsState::playing:
        return AudioStateIcon::playCircle;
    case PlaybackControlsState::playingPaused:
        return AudioStateIcon::pauseCircle;
    case PlaybackControlsState::playingStopped:
        return AudioStateIcon::stopCircle;
    case PlaybackControlsState::recording:
        return AudioStateIcon::recordDot;
    case PlaybackControlsState::recordingPaused:
        return AudioStateIcon::recordingPause;
    case PlaybackControlsState::initial:
    case PlaybackControlsState::recordingStopped:
        break;
    }
    return AudioStateIcon::spinner;
}

// The previous state starts equal to the current one and no change is running, so the first paint
// has no outgoing icon. The spinner is not started here; showEvent does that.
AudioPlayerStateSwitcher::AudioPlayerStateSwitcher(QVariantAnimation* pulse, PlaybackControlsState state,
                                                   int size, QWidget* parent)
    : QWidget(parent)
    , m_pulse(pulse)
    , m_state(state)
    , m_previous(state)
    , m_size(size) {
    setFixedSize(size, size);
    m_change.setDuration(100);
    m_change.setStartValue(0.0);
    m_change.setEndValue(1.0);
    // The last tick has t = 1, where both scale ranges give 1.0 and the outgoing opacity is 0. It
    // already looks like the resting icon, so no extra repaint is needed when the change finishes.
    connect(&m_change, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // The busy spinner turns while it waits for the recorder or the player.
    m_spin.setDuration(1333);
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(1.0);
    // -1 loops until stopped, so followSpinner has to stop it when the icon changes or the widget
    // hides.
    m_spin.setLoopCount(-1);
    connect(&m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    if (pulse) {
        connect(pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
}

void AudioPlayerStateSwitcher::setState(PlaybackControlsState state) {
    if (state == m_state) {
        return;
    }
    // One previous state is kept. A second change within the 100 ms drops the older outgoing icon
    // at once and fades out the one that was coming in.
    m_previous = m_state;
    m_state = state;
    // start() does nothing on a running animation, so the stop is what takes a change in progress
    // back to 0.
    m_change.stop();
    m_change.start();
    followSpinner();
    update();
}

void AudioPlayerStateSwitcher::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt updates the visible flag before it sends show and hide events, so followSpinner reads the
    // right value in both handlers.
    followSpinner();
}

void AudioPlayerStateSwitcher::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    followSpinner();
}

// Brings the spin animation in line with the icon and the visibility, and may be called at any
// time. A spinner that is already turning is left alone: going from initial to recordingStopped
// keeps its angle. Stopping it while hidden avoids endless timer ticks.
void AudioPlayerStateSwitcher::followSpinner() {
    const bool spin = icon() == AudioStateIcon::spinner && isVisible();
    if (spin && m_spin.state() != QAbstractAnimation::Running) {
        m_spin.start();
    } else if (!spin) {
        m_spin.stop();
    }
}

double AudioPlayerStateSwitcher::pulseValue() const {
    if (!m_pulse || m_pulse->state() == QAbstractAnimation::Stopped) {
        return 0.0; // a screen that does not pulse shows everything still
    }
    return m_pulse->currentValue().toDouble();
}

// Halfway through a change the icon is at 1.25 on the recording range (1.5 to 1.0) and at 0.5 on
// the playing range (0 to 1). The new state picks the range.
double AudioPlayerStateSwitcher::transitionScale() const {
    if (!isChanging()) {
        return 1.0;
    }
    const double t = m_change.currentValue().toDouble();
    return isRecordingState(m_state) ? AudioPulseRanges::recordingScale(t)
                                     : AudioPulseRanges::playingScale(t);
}

double AudioPlayerStateSwitcher::iconOpacity() const {
    // At pulse 0.5 the play icon has opacity 0.875. A missing or stopped pulse counts as 0 and
    // gives full opacity.
    return icon() == AudioStateIcon::playCircle ? AudioPulseRanges::recordingFade(pulseValue()) : 1.0;
}

double AudioPlayerStateSwitcher::iconScale() const {
    // The stopped case needs its own test here: pulseValue() would return 0, and recordingScale(0)
    // is 1.5, so a still dot would be drawn half as large again. The two scales multiply, so a
    // pulse scale of 1.25 during a change at 1.25 gives 1.5625.
    const double pulse =
        icon() == AudioStateIcon::recordDot && m_pulse && m_pulse->state() != QAbstractAnimation::Stopped
            ? AudioPulseRanges::recordingScale(pulseValue())
            : 1.0;
    return pulse * transitionScale();
}

std::optional<AudioStateIcon> AudioPlayerStateSwitcher::outgoingIcon() const {
    // Different states can share an icon, as initial and recordingStopped share the spinner.
    // Drawing it as outgoing too would show it twice.
    if (!isChanging() || audioStateIcon(m_previous) == icon()) {
        return std::nullopt;
    }
    return audioStateIcon(m_previous);
}

double AudioPlayerStateSwitcher::outgoingScale() const {
    if (!isChanging()) {
        return 1.0;
    }
    // Runs the incoming range backwards. A quarter into a change, t is 0.75: on the playing range
    // the old icon is at 0.75 and heading for 0, on the recording range it is at 1.125 and heading
    // for 1.5.
    const double t = 1.0 - m_change.currentValue().toDouble();
    return isRecordingState(m_state) ? AudioPulseRanges::recordingScale(t)
                                     : AudioPulseRanges::playingScale(t);
}

double AudioPlayerStateSwitcher::outgoingOpacity() const {
    return isChanging() ? 1.0 - m_change.currentValue().toDouble() : 0.0;
}

QColor AudioPlayerStateSwitcher::accentColor() const {
    const AppThemeData& theme = currentTheme();
    return theme.isDark() ? QColor(Qt::white) : theme.primaryColor;
}

void AudioPlayerStateSwitcher::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (const std::optional<AudioStateIcon> outgoing = outgoingIcon()) {
        // The outgoing icon is painted first, so the new one lies over it.
        drawIcon(painter, *outgoing, outgoingScale(), outgoingOpacity());
    }
    drawIcon(painter, icon(), iconScale(), iconOpacity());
}

void AudioPlayerStateSwitcher::drawIcon(QPainter& painter, AudioStateIcon icon, double scale,
                                        double opacity) const {
    painter.save();
    const QPointF centre(width() / 2.0, height() / 2.0);
    // The origin moves to the centre before scaling, so icons grow and shrink around their middle
    // and the shapes below use coordinates relative to it.
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.setOpacity(opacity);
    // The 1.5 leaves room for the outer half of the outline. At size 48, r is 22.5 and the pen is
    // 3 wide, so the ring just reaches the widget's edge at scale 1.
    const double r = m_size / 2.0 - 1.5;
    const QColor accent = accentColor();
    QPen outline(accent, std::max(1.5, m_size / 16.0));
    switch (icon) {
    case AudioStateIcon::playCircle: {
        painter.setPen(outline);
        painter.drawEllipse(QPointF(), r, r);
        QPainterPath triangle;
        triangle.moveTo(-r * 0.3, -r * 0.4);
        triangle.lineTo(r * 0.45, 0);
        triangle.lineTo(-r * 0.3, r * 0.4);
        triangle.closeSubpath();
        painter.drawPath(triangle);
        break;
    }
    case AudioStateIcon::pauseCircle:
        painter.setPen(outline);
        painter.drawEllipse(QPointF(), r, r);
        painter.drawLine(QPointF(-r * 0.2, -r * 0.4), QPointF(-r * 0.2, r * 0.4));
        painter.drawLine(QPointF(r * 0.2, -r * 0.4), QPointF(r * 0.2, r * 0.4));
        break;
    case AudioStateIcon::stopCircle:
        painter.setPen(outline);
        painter.drawEllipse(QPointF(), r, r);
        painter.drawRect(QRectF(-r * 0.35, -r * 0.35, r * 0.7, r * 0.7));
        break;
    case AudioStateIcon::recordDot:
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(), r * 0.5, r * 0.5);
        break;
    case AudioStateIcon::recordingPause: {
        const QColor red = QColor::fromRgba(0xFFED4B44);
        painter.setPen(Qt::NoPen);
        painter.setBrush(red);
        painter.drawEllipse(QPointF(), r, r);
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(-r * 0.3, -r * 0.4, r * 0.2, r * 0.8));
        painter.drawRect(QRectF(r * 0.1, -r * 0.4, r * 0.2, r * 0.8));
        break;
    }
    case AudioStateIcon::spinner: {
        const double s = m_size * 2.0 / 3.0;
        painter.setPen(QPen(accent, 2, Qt::SolidLine, Qt::RoundCap));
        painter.rotate(spinnerTurn() * 360);
        // Angles are in sixteenths of a degree: the arc starts at twelve o'clock and runs 270
        // degrees clockwise to nine o'clock. The rotation above turns it, by 90 degrees at turn
        // 0.25.
        painter.drawArc(QRectF(-s / 2, -s / 2, s, s), 90 * 16, -270 * 16);
        break;
    }
    }
    // Brings back transform, opacity, pen and brush. Otherwise the white brush of an outgoing
    // record dot would fill the ring of the icon drawn next.
    painter.restore();
}

AudioPlayerStatusBar::AudioPlayerStatusBar(QVariantAnimation* pulse, std::optional<QColor> background,
                                           QWidget* content, QWidget* switcher, QWidget* parent)
    : AudioPlayerStatusBar(pulse, std::move(background), content, switcher, Shape{}, parent) {}

AudioPlayerStatusBar::AudioPlayerStatusBar(QVariantAnimation* pulse, std::optional<QColor> background,
                                           QWidget* content, QWidget* switcher, Shape shape, QWidget* parent)
    : QWidget(parent)
    , m_pulse(pulse)
    , m_background(std::move(background))
    , m_shape(shape)
    , m_content(content)
    , m_switcher(switcher) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(m_shape.margins);
    // The gaps are spacer items: the content's inset adds to the spacing beside it.
    m_row->setSpacing(0);
    if (switcher) {
        m_row->addWidget(switcher, 0, Qt::AlignVCenter);
    }
    // With spacing 6 and inset 4, the content starts 10 after the switcher, or 4 after the margin
    // when there is no switcher. This gap is a layout item of its own, which setContent counts
    // when it inserts.
    m_row->addSpacing((switcher ? m_shape.spacing : 0) + m_shape.contentInset);
    if (content) {
        m_row->addWidget(content, 1);
    }
    m_row->addSpacing(m_shape.contentInset);
    if (pulse) {
        connect(pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
        // Stopping the pulse need not change its value, yet it puts pulseFactor back to 1, so
        // state changes must repaint as well.
        connect(pulse, &QAbstractAnimation::stateChanged, this, [this] { update(); });
    }
}

void AudioPlayerStatusBar::setContent(QWidget* content) {
    if (content == m_content) {
        return;
    }
    QWidget* old = m_content;
    m_content = content;
    if (old) {
        // The outgoing view's picture fades out over its place while the new one fades in.
        fadeOutPictureOf(old);
    }
    if (content) {
        // The new view takes the old one's index, so the old one must still be in the row here and
        // is removed further down. Without an old view it goes two places after the switcher:
        // switcher at 0, gap at 1, content at 2.
        const int at = old ? m_row->indexOf(old) : m_row->indexOf(m_switcher) + 2;
        m_row->insertWidget(at, content, 1);
        auto* effect = new QGraphicsOpacityEffect(content);
        // Set before the animation starts, so the new view does not flash at full opacity. The
        // effect and the fade belong to the content and go away with it if it is replaced
        // mid-fade.
        effect->setOpacity(0.0);
        content->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", content);
        fade->setDuration(300);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    if (old) {
        m_row->removeWidget(old);
        // The bar disposes of the view it replaces, so callers must not keep using it. Deferred
        // deletion lets the swap be started from one of that view's own signals.
        old->deleteLater();
    }
}

void AudioPlayerStatusBar::setBackground(std::optional<QColor> background) {
    if (background == m_background) {
        return;
    }
    m_background = std::move(background);
    update();
}

// Trailing views are appended in call order, each with the spacing before it. With spacing 6 and
// inset 4, the first stands 10 after the content and the next 6 after the first.
void AudioPlayerStatusBar::addTrailing(QWidget* view) {
    m_row->addSpacing(m_shape.spacing);
    m_row->addWidget(view, 0, Qt::AlignVCenter);
}

double AudioPlayerStatusBar::pulseFactor() const {
    if (!m_background || !m_pulse || m_pulse->state() == QAbstractAnimation::Stopped) {
        return 1.0;
    }
    // A pulse of 0.4 gives 0.9 and the top of the pulse gives 0.75. Without a background colour
    // the early return keeps the bar still.
    return 1.0 - 0.25 * m_pulse->currentValue().toDouble();
}

QColor AudioPlayerStatusBar::backgroundColor() const {
    QColor color = m_background.value_or(currentTheme().card);
    // The factor multiplies the colour's own alpha: 0.8 at the top of the pulse becomes 0.6.
    color.setAlphaF(float(color.alphaF() * pulseFactor()));
    return color;
}

void AudioPlayerStatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Half the height caps the radius, so a bar 40 high with radius 30 uses 20 and gets fully
    // round ends. renderBox applies the same cap, and the two must agree or the mask would cut
    // into the border.
    const double radius = std::min(m_shape.radius, height() / 2.0);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void AudioPlayerStatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The ratio is taken from the device at each paint, so a move to a screen with another scale
    // renders new images.
    renderBox(painter.device()->devicePixelRatioF());
    if (m_fill.isNull()) {
        return;
    }
    // Only the fill breathes; the border goes on at full opacity, which is why the two are
    // separate images.
    painter.setOpacity(pulseFactor());
    painter.drawImage(QPointF(0, 0), m_fill);
    painter.setOpacity(1.0);
    painter.drawImage(QPointF(0, 0), m_border);
}

void AudioPlayerStatusBar::renderBox(qreal pixelRatio) {
    const QSize pixels = devicePixels(size(), pixelRatio);
    const QColor fill = m_background.value_or(currentTheme().card);
    const QPen pen(currentTheme().divider, std::max(1.0, currentTheme().dividerThickness));
    // Everything that can alter the box is compared here, including theme colours, so a theme
    // switch needs just a repaint. The radius is left out because the shape is fixed at
    // construction.
    if (imageFits(m_fill, pixels, pixelRatio) && m_drawnFill == fill && m_drawnPen == pen) {
        return;
    }
    m_drawnFill = fill;
    m_drawnPen = pen;
    if (pixels.isEmpty()) {
        m_fill = m_border = QImage();
        return;
    }
    QPainterPath box;
    const double radius = std::min(m_shape.radius, height() / 2.0);
    // The half-pixel inset keeps a 1-wide pen, which is centred on the path, fully inside the
    // widget.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    for (QImage* part : {&m_fill, &m_border}) {
        *part = clearImage(pixels, pixelRatio);
        QPainter painter(part);
        painter.setRenderHint(QPainter::Antialiasing);
        if (part == &m_fill) {
            painter.fillPath(box, fill);
        } else {
            painter.setPen(pen);
            painter.drawPath(box);
        }
    }
}

} // namespace orvo
