#pragma once

#include "auth/lockout_countdown.h"
#include "foundation/async/task.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace orvo {

class LocalSecurityBloc;
class Networking;
enum class DeviceLockState;

// The time left of a lockout: "mm:ss", with the hours in front from one hour on.
QString formatLockoutTime(std::chrono::seconds left);

// Whether a device status the server reports ends a running password lockout: only
// the administrator's unlock ("unlocking") does; a device that is merely unlocked,
// or locked, keeps it.
bool deviceStatusEndsLockout(std::optional<DeviceLockState> lockState);

// A timed login lockout of one screen: the countdown, its store in the user's
// local security record (so a restart resumes it) and the server's unlock. The
// record is written only by `LocalSecurityBloc`: this sends it the lock time.
class AuthLockoutState : public QObject {
    Q_OBJECT
public:
    explicit AuthLockoutState(LocalSecurityBloc& localSecurity, QObject* parent = nullptr);
    ~AuthLockoutState() override;

    // Starts a lockout ending at `until`; refused (false) when less than one whole
    // second remains.
    bool lockout(const QDateTime& until);
    void stop();
    bool isLockedOut() const { return m_countdown.isRunning(); }
    std::chrono::seconds timeLeft() const { return m_timeLeft; }

    // The stored password lockout of the user; one already over is cleared.
    Task<std::optional<QDateTime>> restore(qint64 orvoId);
    // Stores (or, absent, clears) the user's password lockout through the holder.
    void store(qint64 orvoId, std::optional<QDateTime> until);
    // The password lockout as stored now, read only.
    static Task<std::optional<QDateTime>> storedLockout(qint64 orvoId);

    // Asks the server whether an administrator unlocked the account; only then
    // the lockout ends (a device that is merely unlocked keeps it).
    Task<> refreshStatus(qint64 orvoId, QString identifier, std::shared_ptr<Networking> client);
    bool isRefreshing() const { return m_refreshing; }

    std::function<void(std::chrono::seconds)> onTick;
    std::function<void()> onTimeout;
    std::function<void()> onRefreshingChanged;

private:
    LocalSecurityBloc& m_localSecurity;
    LockoutCountdown m_countdown;
    std::chrono::seconds m_timeLeft{0};
    bool m_refreshing = false;
};

} // namespace orvo
