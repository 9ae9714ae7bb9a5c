#pragma once

#include "foundation/async/subscription.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/state/cubit.h"
#include "foundation/time/clock.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace orvo {

class SecuritySettingsCubit;

enum class InAppLockoutStatus { running, stopped, locked, lockedStopped, unlockedStopped };

inline bool isLockedOrStopped(InAppLockoutStatus status) {
    return status != InAppLockoutStatus::running;
}

QString toName(InAppLockoutStatus status);

struct InAppLockoutState {
    InAppLockoutStatus status = InAppLockoutStatus::stopped;
    std::chrono::milliseconds inactivityTimeLeft{0};
    std::optional<QDateTime> pausedSinceTime;
    bool isDisabled = false;
    // Deliberately not a whole 5 minutes: it is what the lock starts with.
    std::chrono::milliseconds maxInactivityTime{313'000};
    bool rememberPassword = false;

    bool operator==(const InAppLockoutState&) const = default;
    // Six lines inside "InAppLockoutState {" and "}".
    QString toString() const;
};

// The inactivity lock: a countdown of whole seconds from the policy's period,
// restarted by activity, counted on the boot clock so time asleep is taken off (the
// desktop-event relay also pauses and resumes it), locking the application when it runs out.
// Runs on the Clock's timers, so tests drive it with a FakeClock. Interface thread only.
class InAppLockoutCubit : public Cubit<InAppLockoutState>, public AuthorizationEventsBlocMixin {
public:
    explicit InAppLockoutCubit(SecuritySettingsCubit& securitySettings);

    void activate(bool enableTicker = false,
                  std::optional<std::chrono::milliseconds> timeLeft = std::nullopt);
    void deactivate();
    void pause();
    void resume();
    void refresh();
    void forceLock();

protected:
    void onSignIn(const AuthorizationSignInEvent& event) override;
    void onSignOut() override;

private:
    void startCountdown(std::chrono::milliseconds from);
    void onCountdownValue(std::chrono::milliseconds value);
    std::chrono::milliseconds timeLeft() const;
    void onPolicy(int maxMinutes, bool rememberPassword);

    Timer m_ticker;
    // The countdown's end on Clock::bootMs; absent when it never ends by itself.
    std::optional<qint64> m_deadlineBootMs;
    Subscription m_policySubscription;
};

} // namespace orvo
