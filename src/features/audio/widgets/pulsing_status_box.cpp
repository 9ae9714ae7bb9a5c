/*
 * Paints a rounded strip whose fill fades and returns with a shared pulse. StatusPulse runs one
 * way, then reverses itself on each finish. The box listens to the pulse and schedules a repaint,
 * where pulseFactor turns the pulse's value into an opacity. renderBox prepares the fill and
 * border images first, so most frames only blend two ready images.
 */
#include "features/audio/widgets/pulsing_status_box.h"

#include "features/audio/widgets/kept_drawing.h"
#include "ui/theme/app_theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orvo {

StatusPulse::StatusPulse(QObject* parent)
    : QVariantAnimation(parent) {
    setStartValue(0.0);
    setEndValue(1.0);
    setDuration(1000);
    // A backward run starts from the end value, so the turn at 1 has no jump. Stopping midway does
    // not emit finished, so stop() ends the pulse for good.
    connect(this, &QAbstractAnimation::finished, this, [this] {
        setDirection(direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                : QAbstractAnimation::Forward);
        start();
    });
}

void StatusPulse::restart() {
    // A pulse stopped on its way down would otherwise start again from 1.
    setDirection(QAbstractAnimation::Forward);
    start();
}

PulsingStatusBox::PulsingStatusBox(QVariantAnimation* pulse, QColor base, double radius, QMargins margins,
                                   int spacing, QWidget* parent)
    : QWidget(parent)
    , m_pulse(pulse)
    , m_base(std::move(base))
    , m_radius(radius) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(margins);
    m_row->setSpacing(spacing);
    if (pulse) {
        connect(pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
        // A stopped pulse sends no more values, so without this the fill would stay faded instead
        // of returning to full strength.
        connect(pulse, &QAbstractAnimation::stateChanged, this, [this] { update(); });
    }
}

void PulsingStatusBox::setBaseColor(QColor base) {
    if (base == m_base) {
        return;
    }
    m_base = std::move(base);
    update();
}

QColor PulsingStatusBox::backgroundColor() const {
    QColor color = m_base;
    color.setAlphaF(float(m_base.alphaF() * pulseFactor()));
    return color;
}

double PulsingStatusBox::pulseFactor() const {
    const double t =
        m_pulse && m_pulse->state() == QAbstractAnimation::Running ? m_pulse->currentValue().toDouble() : 0.0;
    // Halfway up, t = 0.5 gives 0.875. Without a running pulse t is 0 and the factor 1.
    return 1.0 - 0.25 * t;
}

void PulsingStatusBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    renderBox(painter.device()->devicePixelRatioF());
    if (m_fill.isNull()) {
        return;
    }
    painter.setOpacity(pulseFactor());
    painter.drawImage(QPointF(0, 0), m_fill);
    painter.setOpacity(1.0);
    painter.drawImage(QPointF(0, 0), m_border);
}

void PulsingStatusBox::renderBox(qreal pixelRatio) {
    const QSize pixels = devicePixels(size(), pixelRatio);
    const QPen pen(currentTheme().divider, std::max(1.0, currentTheme().dividerThickness));
    if (imageFits(m_fill, pixels, pixelRatio) && m_drawnBase == m_base && m_drawnPen == pen) {
        return;
    }
    m_drawnBase = m_base;
    m_drawnPen = pen;
    if (pixels.isEmpty()) {
        m_fill = m_border = QImage();
        return;
    }
    QPainterPath box;
    const double radius = std::min(m_radius, height() / 2.0);
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // Two images, because the border keeps full opacity while the fill fades.
    for (QImage* part : {&m_fill, &m_border}) {
        *part = clearImage(pixels, pixelRatio);
        QPainter painter(part);
        painter.setRenderHint(QPainter::Antialiasing);
        if (part == &m_fill) {
            painter.fillPath(box, m_base);
        } else {
            painter.setPen(pen);
            painter.drawPath(box);
        }
    }
}

} // namespace orvo
