/*
 * Locks the app after a period without input, using a one-second ticker measured against a
 * deadline on the boot clock. activate starts the countdown, refresh restarts it from the full
 * period, and a tick with under a second left ends in forceLock. pause stops the ticker but keeps
 * the deadline, so resume can charge the time away and either go on or lock. Sign-in and sign-out
 * switch the mechanism on and off through isDisabled, and the security policy supplies the period.
 */
#include "auth/in_app_lockout_cubit.h"

#include "auth/security_settings_cubit.h"
#include "foundation/log/app_log.h"

namespace orvo {

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {
// The default number format keeps six significant digits: 1500 ms gives "1.5 s", 1234567 ms gives
// "1234.57 s".
QString secondsText(milliseconds value) {
    return QString::number(static_cast<double>(value.count()) / 1000.0) + QStringLiteral(" s");
}
} // namespace

QString toName(InAppLockoutStatus status) {
    switch (status) {
    case InAppLockoutStatus::running:
        return QStringLiteral("running");
    case InAppLockoutStatus::stopped:
        return QStringLiteral("stopped");
    case InAppLockoutStatus::locked:
        return QStringLiteral("locked");
    case InAppLockoutStatus::lockedStopped:
        return QStringLiteral("lockedStopped");
    case InAppLockoutStatus::unlockedStopped:
        return QStringLiteral("unlockedStopped");
    }
    return {};
}

QString InAppLockoutState::toString() const {
    return QStringLiteral("InAppLockoutState {\n") + QStringLiteral("  status: ") + toName(status) +
           QStringLiteral(",\n  inactivityTimeLeft: ") + secondsText(inactivityTimeLeft) +
           QStringLiteral(",\n  pausedSinceTime: ") +
           (pausedSinceTime ? pausedSinceTime->toString(Qt::ISODateWithMs) : QStringLiteral("null")) +
           QStringLiteral(",\n  isDisabled: ") +
           (isDisabled ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(",\n  maxInactivityTime: ") + secondsText(maxInactivityTime) +
           QStringLiteral(",\n  rememberPassword: ") +
           (rememberPassword ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("\n}");
}

InAppLockoutCubit::InAppLockoutCubit(SecuritySettingsCubit& securitySettings)
    : Cubit<InAppLockoutState>(InAppLockoutState{})
    , AuthorizationEventsBlocMixin(static_cast<StateHolderBase&>(*this)) {
    m_policySubscription = securitySettings.listen([this](const SecuritySettingsState& policy) {
        if (policy.status == StateStatus::success) {
            onPolicy(policy.securitySettings.desktopMaxInactivityTime,
                     policy.securitySettings.desktopRememberPassword);
        }
    });
    // The ticker and the policy callback both capture this, so closing cancels them before they
    // could reach a closed cubit.
    MixinHost::addCloseStep(*this, [this] {
        m_ticker.cancel();
        m_policySubscription.cancel();
    });
    subscribeAuthorization();
}

// Replaces any countdown under way. With from = 60 000 at boot time 5 000 the deadline is 65 000,
// so a tick at 6 000 finds 59 000 left. Each value is taken from the deadline, so late or missed
// ticks add no drift.
void InAppLockoutCubit::startCountdown(milliseconds from) {
    m_ticker.cancel();
    // The end is fixed on the boot clock: time asleep counts even when no sleep
    // signal came, and setting the wall clock back gains nothing.
    m_deadlineBootMs = Clock::bootMs() + from.count();
    // A start under a second never locks by itself (a period of 0 is off).
    if (from < seconds(1)) {
        m_deadlineBootMs.reset();
        return;
    }
    m_ticker.startPeriodic(seconds(1), [this] {
        const milliseconds value = timeLeft();
        // Under a second counts as expired: with 999 ms left the cubit locks now rather than on a
        // tick past the deadline.
        if (value < seconds(1)) {
            m_ticker.cancel();
        }
        onCountdownValue(value);
    });
}

// Negative once the deadline has passed, for example after a long sleep; callers compare against a
// lower bound, so this locks just as zero does.
milliseconds InAppLockoutCubit::timeLeft() const {
    if (!m_deadlineBootMs) {
        return milliseconds(0);
    }
    return milliseconds(*m_deadlineBootMs - Clock::bootMs());
}

void InAppLockoutCubit::onCountdownValue(milliseconds value) {
    if (value < seconds(1)) {
        AppLog::info(QStringLiteral("Locked due to inactivity time"));
        forceLock();
        return;
    }
    AppLog::debug(QStringLiteral("Inactivity time left ") + secondsText(value));
    InAppLockoutState next = state();
    next.status = InAppLockoutStatus::running;
    next.inactivityTimeLeft = value;
    emit(next);
}

// Starts from timeLeft when given, else from the full period. A disabled cubit is woken only with
// enableTicker true, as sign-in does. A running countdown is left untouched; refresh is the way to
// extend it.
void InAppLockoutCubit::activate(bool enableTicker, std::optional<milliseconds> timeLeft) {
    AppLog::info(QStringLiteral("Activate ticker enable: ") +
                 (enableTicker ? QStringLiteral("true") : QStringLiteral("false")));
    if (state().status == InAppLockoutStatus::running) {
        AppLog::warn(QStringLiteral("Ignore activate since its already running"));
        return;
    }
    if (state().isDisabled && !enableTicker) {
        AppLog::info(QStringLiteral("Ignore activate since its disabled"));
        return;
    }
    const milliseconds from = timeLeft.value_or(state().maxInactivityTime);
    AppLog::info(QStringLiteral("Activate inactivity timer for ") + secondsText(from));
    startCountdown(from);
    InAppLockoutState next = state();
    next.status = InAppLockoutStatus::running;
    next.inactivityTimeLeft = from;
    next.isDisabled = false;
    next.pausedSinceTime.reset();
    emit(next);
}

void InAppLockoutCubit::refresh() {
    // Called on every input: no log line, and nothing unless the countdown runs.
    if (state().status != InAppLockoutStatus::running) {
        return;
    }
    startCountdown(state().maxInactivityTime);
    InAppLockoutState next = state();
    next.inactivityTimeLeft = state().maxInactivityTime;
    emit(next);
}

void InAppLockoutCubit::pause() {
    AppLog::info(QStringLiteral("Pause inactivity timer"));
    // m_deadlineBootMs stays set, so the time spent paused still counts against the period. The
    // ticker stops before the status check, so no tick survives a pause in any state.
    m_ticker.cancel();
    if (state().status != InAppLockoutStatus::running) {
        AppLog::info(QStringLiteral("Ignore pause inactivity timer since it`s not running - ") +
                     toName(state().status));
        return;
    }
    InAppLockoutState next = state();
    next.status = InAppLockoutStatus::stopped;
    // For resume this is only a marker that a pause happened: the time away comes from the boot
    // clock, not from this wall-clock value.
    next.pausedSinceTime = Clock::now();
    emit(next);
}

void InAppLockoutCubit::resume() {
    AppLog::info(QStringLiteral("Resume in app lockout"));
    if (state().isDisabled) {
        AppLog::warn(QStringLiteral("Ignore resume since its disabled"));
        return;
    }
    AppLog::info(QStringLiteral("Resume inactivity timer"));
    if (!state().pausedSinceTime) {
        AppLog::warn(QStringLiteral("Ignore resume inactivity timer since paused time is null"));
        return;
    }
    if (state().status == InAppLockoutStatus::locked) {
        AppLog::warn(QStringLiteral("Ignore resume inactivity timer since is locked"));
        return;
    }
    // With 300 s left at the pause and 100 s away this gives 200 s, and the countdown goes on from
    // there. Without a deadline the last emitted value is used.
    const milliseconds left = m_deadlineBootMs ? timeLeft() : state().inactivityTimeLeft;
    AppLog::info(QStringLiteral("App is paused for ") + secondsText(state().inactivityTimeLeft - left));
    InAppLockoutState next = state();
    next.pausedSinceTime.reset();
    emit(next);
    // Integer division to whole seconds: 10 000 ms gives 10 and resumes, 9 999 ms gives 9 and
    // locks.
    if (left.count() / 1000 > 9) {
        AppLog::info(QStringLiteral("Resume inactivity to running"));
        activate(false, left);
    } else {
        AppLog::info(QStringLiteral("Forcing lock since inactivity time left less than 10 sec"));
        forceLock();
    }
}

void InAppLockoutCubit::forceLock() {
    AppLog::info(QStringLiteral("Force lock"));
    m_ticker.cancel();
    InAppLockoutState next = state();
    next.status = InAppLockoutStatus::locked;
    next.inactivityTimeLeft = milliseconds(0);
    next.pausedSinceTime.reset();
    emit(next);
}

void InAppLockoutCubit::deactivate() {
    AppLog::info(QStringLiteral("Deactivate ticker disabled: true"));
    m_ticker.cancel();
    InAppLockoutState next = state();
    next.isDisabled = true;
    next.status = state().status == InAppLockoutStatus::locked ? InAppLockoutStatus::lockedStopped
                                                               : InAppLockoutStatus::unlockedStopped;
    emit(next);
}

void InAppLockoutCubit::onSignIn(const AuthorizationSignInEvent& event) {
    (void)event;
    // A lock survives a sign-in that arrives while it holds. After a sign-out the status is
    // lockedStopped or unlockedStopped instead, so the next sign-in starts a full countdown.
    if (state().status == InAppLockoutStatus::locked) {
        AppLog::warn(QStringLiteral("Sign-in event while locked by inactivity. Skip activate."));
        return;
    }
    AppLog::info(QStringLiteral("Activate ticker on sign-in"));
    activate(true);
}

void InAppLockoutCubit::onSignOut() {
    AppLog::info(QStringLiteral("Deactivate ticker on sign-out"));
    deactivate();
}

void InAppLockoutCubit::onPolicy(int maxMinutes, bool rememberPassword) {
    const bool previousRemember = state().rememberPassword;
    // Whole minutes, the unit of the policy: 900 000 ms / 60 000 = 15. An unchanged policy returns
    // early and so does not restart the countdown.
    const qint64 currentMinutes = state().maxInactivityTime.count() / 60'000;
    if (rememberPassword == previousRemember && maxMinutes == currentMinutes) {
        return;
    }
    AppLog::info(QStringLiteral("Security setting state changed"));
    InAppLockoutState next = state();
    next.maxInactivityTime = std::chrono::minutes(maxMinutes);
    next.rememberPassword = rememberPassword;
    // Emitted before refresh or activate, because both read the period from state().
    emit(next);
    AppLog::info(QStringLiteral("Refresh the ticker with updated settings rememberPassword: ") +
                 (rememberPassword ? QStringLiteral("true") : QStringLiteral("false")) +
                 QStringLiteral(" maxInactivityTime: ") + QString::number(maxMinutes) +
                 QStringLiteral(" minutes"));
    // Only a change of rememberPassword from true to false reaches activate; other changes restart
    // a running countdown from the new period.
    if (!previousRemember || rememberPassword) {
        refresh();
    } else {
        activate();
    }
}

} // namespace orvo
