#pragma once

#include "foundation/async/task.h"

#include <optional>

namespace orvo {

// Failed local password checks per user (the offline sign-in, the inactivity lock's
// password page), kept in the encrypted app database so that neither a restart, a new
// screen nor an edited secret-store entry resets them: guesses are limited as they are
// online. Times are milliseconds since the epoch; while the
// client runs, a lockout it started ends by elapsed boot time, not by the wall clock.
class OfflineLoginAttempts {
public:
    // The end of the user's running lockout, or absent.
    static Task<std::optional<qint64>> lockedUntil(qint64 orvoId, qint64 nowMs);
    // Counts one failure; when the count reaches `maxFailures` the user is locked
    // for `lockoutMinutes` (0 or less: the default; for good with `indefinite`, until an online sign-in)
    // and the count starts again. Returns the lock's end when one started.
    static Task<std::optional<qint64>> recordFailure(qint64 orvoId, int maxFailures, int lockoutMinutes,
                                                     bool indefinite, qint64 nowMs);
    // The failures counted since the last lock or reset.
    static Task<int> failureCount(qint64 orvoId);
    // A correct password, offline or online, clears the count and any lock.
    static Task<> reset(qint64 orvoId);
    // Tests only: as after a restart, the stored ends alone decide.
    static void forgetRunningLockoutsForTesting();
};

} // namespace orvo
