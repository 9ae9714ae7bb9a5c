/*
 * Runs one screen's timed password lockout. lockout() starts the countdown, and the callbacks set
 * in the constructor keep m_timeLeft current and pass ticks and expiry on to the owner. The stored
 * end time is read straight from the repository but written by sending an event to
 * LocalSecurityBloc. restore() just returns that end time, so a running countdown still takes a
 * call to lockout().
 */
#include "features/security/auth_lockout_state.h"

#include "api/apis/device_api.h"
#include "api/networking/networking.h"
#include "auth/local_security_bloc.h"
#include "database/repositories/security_repository.h"
#include "foundation/log/app_log.h"

#include <QPointer>

namespace orvo {

QString formatLockoutTime(std::chrono::seconds left) {
    // A negative rest counts as zero and gives "00:00". 125 s gives "02:05"; 3725 s is 1 hour, 62
    // % 60 = 2 minutes and 5 seconds, so "1:02:05".
    const qint64 total = std::max<qint64>(0, left.count());
    const qint64 hours = total / 3600;
    const QString mmss = QStringLiteral("%1:%2")
                             .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
                             .arg(total % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(mmss) : mmss;
}

bool deviceStatusEndsLockout(std::optional<DeviceLockState> lockState) {
    // An empty optional equals no value, so a response without a lock state keeps the lockout.
    return lockState == DeviceLockState::unlocking;
}

AuthLockoutState::AuthLockoutState(LocalSecurityBloc& localSecurity, QObject* parent)
    : QObject(parent)
    , m_localSecurity(localSecurity) {
    m_countdown.onTick = [this](std::chrono::milliseconds left) {
        // The cast cuts off the fraction: 1999 ms left is reported as 1 s.
        m_timeLeft = std::chrono::duration_cast<std::chrono::seconds>(left);
        if (onTick) {
            onTick(m_timeLeft);
        }
    };
    m_countdown.onTimeout = [this] {
        m_timeLeft = std::chrono::seconds(0);
        if (onTimeout) {
            onTimeout();
        }
    };
}

AuthLockoutState::~AuthLockoutState() = default;

bool AuthLockoutState::lockout(const QDateTime& until) {
    // Stopping first means a refused `until` leaves no earlier countdown running.
    stop();
    if (!m_countdown.start(until)) {
        AppLog::warn(QStringLiteral("Lockout could not be less then 1 second. Time frame: %1 - %2")
                         .arg(until.toString(Qt::ISODateWithMs), Clock::now().toString(Qt::ISODateWithMs)));
        return false;
    }
    return true;
}

void AuthLockoutState::stop() {
    m_countdown.cancel();
    m_timeLeft = std::chrono::seconds(0);
}

Task<std::optional<QDateTime>> AuthLockoutState::storedLockout(qint64 orvoId) {
    const auto record = co_await SecurityRepository::getLocalSecurity(orvoId);
    if (!record || !record->passwordLoginLockedUntil) {
        co_return std::nullopt;
    }
    // A clock set forward, or a restart, shortens nothing: the hold keeps what is left.
    co_return heldLockoutEnd(record->passwordLoginLockedUntil, record->passwordLoginLockHold)->toLocalTime();
}

Task<std::optional<QDateTime>> AuthLockoutState::restore(qint64 orvoId) {
    // The object can be destroyed while the read is suspended; store() needs its members, so it
    // runs only if `self` is still set.
    QPointer<AuthLockoutState> self(this);
    try {
        const std::optional<QDateTime> until = co_await storedLockout(orvoId);
        if (!until) {
            co_return std::nullopt;
        }
        if (*until <= Clock::now()) {
            if (self) {
                store(orvoId, std::nullopt);
            }
            co_return std::nullopt;
        }
        co_return until;
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("App lockout time is failed to read."), error);
        co_return std::nullopt;
    }
}

void AuthLockoutState::store(qint64 orvoId, std::optional<QDateTime> until) {
    // Milliseconds since the epoch do not depend on the time zone `until` is expressed in.
    m_localSecurity.add(PasswordLoginLockedEvent{
        until ? std::optional<qint64>(until->toMSecsSinceEpoch()) : std::nullopt, orvoId});
}

Task<> AuthLockoutState::refreshStatus(qint64 orvoId, QString identifier,
                                       std::shared_ptr<Networking> client) {
    QPointer<AuthLockoutState> self(this);
    m_refreshing = true;
    if (onRefreshingChanged) {
        onRefreshingChanged();
    }
    try {
        const GetDeviceStatusResponse status = co_await DeviceAPI::getStatusWithoutAuth(client, identifier);
        // An unlock from the server takes the same onTimeout path as an expired countdown, after
        // the record is cleared and the countdown stopped.
        if (self && deviceStatusEndsLockout(status.lockState)) {
            store(orvoId, std::nullopt);
            stop();
            if (onTimeout) {
                onTimeout();
            }
        }
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Error while checking device lock"), error);
    }
    // Reached after a failed request too, so the refreshing flag does not stay set.
    if (self) {
        m_refreshing = false;
        if (onRefreshingChanged) {
            onRefreshingChanged();
        }
    }
}

} // namespace orvo
