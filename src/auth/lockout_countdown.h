#pragma once

#include "foundation/time/clock.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace orvo {

// The lockout a policy's `desktop_lock_out_time` gives: 0 or less (a policy that
// names none) is the default five minutes, never no lockout at all.
std::chrono::minutes policyLockoutTime(int minutes);

// The lockout length a server refusal states: the number of minutes (or hours)
// written after "try again in"; absent when the text names none. The one reader of
// that sentence.
std::optional<std::chrono::minutes> lockoutFromServerText(const QString& message);
// The lockout a sign-in refusal starts: absent unless the text asks to "try again
// in" a while; that wait, else `fallback` when the text names none.
std::optional<std::chrono::minutes> serverRefusalLockout(const QString& message,
                                                         std::chrono::minutes fallback);

// A lock-out countdown, ticking once a second on the Clock's timers. Its end is held
// on the boot clock, so neither setting the wall clock forward nor a suspend without
// a wake-up tick ends it early or late. Interface thread only.
class LockoutCountdown {
public:
    std::function<void(std::chrono::milliseconds left)> onTick;
    std::function<void()> onTimeout;

    // Starts a lockout ending at `until` (the stored, wall-clock form): what is left
    // of it now is counted from here on the boot clock. False (and nothing starts)
    // when less than a second is left.
    bool start(const QDateTime& until);
    bool startFor(std::chrono::milliseconds duration);
    // Stops the countdown without calling a hook; no time is left afterwards.
    void cancel();
    std::chrono::milliseconds left() const;
    bool isRunning() const { return m_timer.isActive(); }

private:
    void tick();
    Timer m_timer;
    std::optional<qint64> m_endBootMs;
};

} // namespace orvo
