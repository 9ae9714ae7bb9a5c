#pragma once

#include "api/responses/identifier_info_response.h"
#include "auth/lockout_countdown.h"
#include "domain/ui/interface_enums.h"
#include "features/security/lock_screen_parts.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QString>

#include <memory>
#include <optional>

namespace orvo {

struct LockPasswordState {
    // Wrong passwords since the last lockout ended or the right one, on any lock screen.
    int failedAttempts = 0;
    bool lockedOut = false;
    // A device status request (the administrator's unlock) is under way.
    bool refreshing = false;
    // The password is being checked by the server (the unlock at start).
    bool processing = false;
    std::optional<QString> error;
    // Raised by one on every accepted password: the screen leaves on a change.
    int accepted = 0;
    // Raised by one whenever the typed password is used up (refused or accepted):
    // the screen empties its field on a change.
    int fieldCleared = 0;
    // "Forgot password": raised by one when the reset can open (resetStart() holds what it
    // opens with), or when the user signs in elsewhere and must be told so.
    int resetReady = 0;
    int remoteAuthenticationAlert = 0;
    // "Switch user" while clocked in to a visit: raised by one; the user stays signed in.
    int clockedInAlert = 0;
    // The user's code destinations are being asked for.
    bool resetLoading = false;
    bool operator==(const LockPasswordState&) const = default;
};

// What the password reset opens with: the server's answer about the user's code
// destinations and the client that asked it.
struct PasswordResetStart {
    IdentifierInfoResponse info;
    std::shared_ptr<Networking> networking;
};

// The password lock's work: the length check, the comparison with the session's
// password or the sign-in for the unlock at start, the count of wrong passwords up to
// the policy's maximum, the lockout kept in the local record (so a restart resumes
// it), the administrator's unlock and the sign-out of "switch user" with its error.
class LockPasswordCubit : public Cubit<LockPasswordState> {
public:
    static constexpr int kMinimalLength = 6;

    LockPasswordCubit(LockScreenHolders holders, LockPasswordIntent intent);
    ~LockPasswordCubit() override;

    const LockScreenHolders& holders() const { return m_holders; }
    LockPasswordIntent intent() const { return m_intent; }
    // The time left of the running lockout (zero when none runs).
    std::chrono::milliseconds lockoutLeft() const { return m_lockout.left(); }
    bool isLockedOut() const { return m_lockout.left() >= std::chrono::seconds(1); }
    // Whether the user was found clocked in to a visit (false until read).
    bool isClockedIn() const { return m_isClockedIn; }

    // Resumes a lockout started before, on this screen or before a restart.
    void restore();
    // The user's edit of the field: clears the error unless a lockout runs.
    void edited(const QString& text);
    void submit(QString password);
    void switchUser();
    // Asks the session's server, without its tokens, whether an administrator unlocked
    // the device; only that ends the lockout.
    Task<> refreshStatus();
    // "Forgot password": a remotely authenticated user is only told to reset elsewhere;
    // otherwise the session's server names the code destinations and the reset opens.
    Task<> forgotPassword();
    const std::optional<PasswordResetStart>& resetStart() const { return m_resetStart; }

private:
    void update(const std::function<void(LockPasswordState&)>& change);
    void accept();
    Task<> unlockApp(QString password);
    Task<> countWrongPassword();
    Task<> restoreCounted();
    Task<> clearCounted();
    void lockUntil(const QDateTime& until);
    void lockoutEnded();

    LockScreenHolders m_holders;
    LockPasswordIntent m_intent;
    qint64 m_orvoId = -1;
    LockoutCountdown m_lockout;
    Subscription m_logout;
    // Read once at start: switching user is refused while clocked in to a visit.
    bool m_isClockedIn = false;
    std::optional<PasswordResetStart> m_resetStart;
};

} // namespace orvo
