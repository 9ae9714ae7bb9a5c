/*
 * Runs an animation back and forth without end: each finished pass turns the direction and starts
 * the next, while a stop midway emits no finished and so ends it.
 */
#include "features/audio/widgets/status_pulse.h"

namespace orvo {

StatusPulse::StatusPulse(QObject* parent)
    : QVariantAnimation(parent) {
    setStartValue(0.0);
    setEndValue(1.0);
    setDuration(1000);
    connect(this, &QAbstractAnimation::finished, this, [this] {
        setDirection(direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                : QAbstractAnimation::Forward);
        start();
    });
}

void StatusPulse::restart() {
    setDirection(QAbstractAnimation::Forward);
    start();
}

} // namespace orvo
