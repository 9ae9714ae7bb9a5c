#pragma once

#include "foundation/lifecycle/app_lifecycle_mixin.h"
#include "foundation/time/clock.h"

#include <QString>

#include <chrono>

namespace orvo {

// A periodic refresh timer that runs while the application is active and the
// computer is awake: started on resume and wake, cancelled on pause and sleep.
// Optionally aligned with the clock: the first tick comes at the next whole
// minute, then one every period.
class RefreshTimerMixin : public AppLifecycleMixin {
public:
    RefreshTimerMixin(std::chrono::milliseconds period, bool alignedWithClock)
        : m_period(period)
        , m_aligned(alignedWithClock) {}

    void startRefreshTimer();
    void cancelRefreshTimer();
    bool isRefreshTimerActive() const { return m_timer.isActive(); }

    // A duration as "H:MM:SS.ffffff" (one minute reads 0:01:00.000000).
    static QString durationText(std::chrono::milliseconds duration);

protected:
    // The host's own refresh operation.
    virtual void refreshAction() = 0;
    // The host's text form in the log lines.
    virtual QString refreshHostText() const;

    void onResumed() override { startRefreshTimer(); }
    void onDesktopWokeUp() override { startRefreshTimer(); }
    void onPaused() override { cancelRefreshTimer(); }
    void onDesktopSleep() override { cancelRefreshTimer(); }

private:
    void configureAndStartTimer();
    void runRefresh();

    std::chrono::milliseconds m_period;
    bool m_aligned;
    Timer m_timer;
};

} // namespace orvo
