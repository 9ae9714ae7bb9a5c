/*
 * Drives the host's refreshAction from a single timer, which holds either the periodic run or, in
 * aligned mode, the one-shot wait that comes before it. Each tick goes through runRefresh, which
 * logs before it calls the host.
 */
#include "foundation/lifecycle/refresh_timer_mixin.h"

#include "foundation/errors/error_text.h"
#include "foundation/log/app_log.h"

namespace orvo {

QString RefreshTimerMixin::durationText(std::chrono::milliseconds duration) {
    // Microseconds fill the six fraction digits: 90500 ms becomes 90500000 and reads
    // 0:01:30.500000. Hours are neither padded nor wrapped at 24.
    const qint64 micros = duration.count() * 1000;
    const qint64 hours = micros / 3'600'000'000LL;
    const qint64 minutes = (micros / 60'000'000LL) % 60;
    const qint64 seconds = (micros / 1'000'000LL) % 60;
    const qint64 fraction = micros % 1'000'000LL;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(fraction, 6, 10, QLatin1Char('0'));
}

QString RefreshTimerMixin::refreshHostText() const {
    return QStringLiteral("Instance of '") + typeNameOf(*this) + QLatin1Char('\'');
}

void RefreshTimerMixin::startRefreshTimer() {
    AppLog::info(QStringLiteral("Starting refresh timer for ") + refreshHostText() +
                 QStringLiteral(" with period ") + durationText(m_period) + QLatin1Char('.'));
    configureAndStartTimer();
}

void RefreshTimerMixin::runRefresh() {
    AppLog::info(QStringLiteral("Refresh callback for ") + refreshHostText() +
                 QStringLiteral(" triggered with period ") + durationText(m_period) + QLatin1Char('.'));
    refreshAction();
}

void RefreshTimerMixin::configureAndStartTimer() {
    // Resume and wake both start the timer, so a second start drops the running wait or period and
    // begins afresh.
    if (m_timer.isActive()) {
        cancelRefreshTimer();
    }
    if (!m_aligned) {
        m_timer.startPeriodic(m_period, [this] { runRefresh(); });
        return;
    }
    AppLog::info(QStringLiteral("Aligning with clock timer for ") + refreshHostText());
    // At second 45 the wait is 15 s; at second 0 it is a full 60 s, not zero.
    const int second = Clock::now().time().second();
    m_timer.startSingleShot(std::chrono::seconds(60 - second), [this] {
        AppLog::info(QStringLiteral("Timer for ") + refreshHostText() +
                     QStringLiteral(" aligned with clock."));
        // Periodic from now on; started before the action so the action may cancel it.
        m_timer.startPeriodic(m_period, [this] { runRefresh(); });
        // Makes the end of the wait the first tick, instead of one period later.
        runRefresh();
    });
}

// Also ends a pending alignment wait, since both phases share m_timer.
void RefreshTimerMixin::cancelRefreshTimer() {
    AppLog::info(QStringLiteral("Cancelling refresh timer for ") + refreshHostText() + QLatin1Char('.'));
    m_timer.cancel();
}

} // namespace orvo
