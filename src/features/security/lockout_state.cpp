/*
 * Runs the countdown of a password lockout and keeps its end time in the user's local security
 * record. A wait is read from the server's text or restored from the record, then lockout starts a
 * one-second timer whose tick reports the time left through onTick and ends through onTimeout.
 * refreshStatus can end it early when the device status says so, taking the same stop and
 * onTimeout path. The countdown and the record are separate: lockout and stop touch only memory,
 * while store and restore touch only the record, so callers must combine them.
 */
#include "features/security/lockout_state.h"

#include "api/networking/networking.h"
#include "api/responses/get_device_status_response.h"
#include "database/repositories/security_repository.h"
#include "domain/json/json.h"
#include "foundation/log/app_log.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace orvo {

// Two capture groups do the work: the digits, and an optional hour unit. "Try again in 2 hours"
// gives 2 and "hours", so 120 minutes; "try again in 15 minutes" leaves the second group empty, so
// 15. Text without the phrase gives nullopt, which lets the caller fall back to another source.
std::optional<std::chrono::minutes> lockoutFromServerText(const QString& message) {
    // Only the number the text gives as the wait counts: "Locked after 3 attempts,
    // please try again in 15 minutes" is 15 minutes, not 315.
    static const QRegularExpression pattern(QStringLiteral(R"(try again in\s+(\d{1,6})\s*(hours?|h\b)?)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(message);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // At most six digits are captured, so neither the conversion nor the multiplication by 60 can
    // overflow: 999999 hours is 59999940 minutes.
    const qint64 value = match.captured(1).toLongLong();
    return match.capturedLength(2) > 0 ? std::chrono::minutes(value * 60) : std::chrono::minutes(value);
}

// Hours appear only when there are any: 900 seconds give "15:00" and 3725 give "1:02:05". A
// negative rest is shown as "00:00".
QString formatLockoutTime(std::chrono::seconds left) {
    const qint64 total = std::max<qint64>(0, left.count());
    const qint64 hours = total / 3600;
    const QString mmss = QStringLiteral("%1:%2")
                             .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
                             .arg(total % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(mmss) : mmss;
}

// An absent state compares unequal, so a reply without one leaves the lockout in force.
bool deviceStatusEndsLockout(std::optional<DeviceLockState> lockState) {
    return lockState == DeviceLockState::unlocking;
}

// Both parameters are taken by value because the coroutine frame must keep them alive while the
// request is suspended.
QCoro::Task<GetDeviceStatusResponse> deviceStatusWithoutAuth(std::shared_ptr<Networking> client,
                                                             QString identifier) {
    co_return co_await client->get<GetDeviceStatusResponse>(
        QStringLiteral("/device_status"),
        [](const Json& reply) {
            return GetDeviceStatusResponse::fromMap(
                json::requireObject(json::requireObject(reply, "data"), "attributes"));
        },
        {{QStringLiteral("identifier"), identifier}});
}

AuthLockoutState::AuthLockoutState(QObject* parent)
    : QObject(parent)
    , m_timer(new QTimer(this)) {
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &AuthLockoutState::tick);
}

AuthLockoutState::~AuthLockoutState() = default;

// Returns false, with no callback run, when less than a whole second remains; 999 ms is already
// refused. The stop at the top means that a refused time also ends a countdown that was running.
bool AuthLockoutState::lockout(const QDateTime& until) {
    stop();
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 ms = now.msecsTo(until);
    if (ms / 1000 < 1) {
        AppLog::warn(QStringLiteral("Lockout could not be less then 1 second. Time frame: %1 - %2 (%3 ms)")
                         .arg(until.toString(Qt::ISODateWithMs), now.toString(Qt::ISODateWithMs))
                         .arg(ms));
        return false;
    }
    m_lockedUntil = until;
    m_timeLeft = std::chrono::seconds(QDateTime::currentDateTime().msecsTo(until) / 1000);
    m_timer->start();
    // The first tick runs at once, so onTick has reported the time left before this method returns
    // instead of a second later.
    tick();
    return true;
}

// Runs no callback; callers that must announce the end call onTimeout themselves afterwards.
void AuthLockoutState::stop() {
    m_timer->stop();
    m_timeLeft = std::chrono::seconds(0);
    m_lockedUntil.reset();
}

void AuthLockoutState::tick() {
    // The rest is worked out from the clock on every tick, not counted down, so late or skipped
    // timer events, as after a system sleep, cause no drift.
    const qint64 ms = m_lockedUntil ? QDateTime::currentDateTime().msecsTo(*m_lockedUntil) : 0;
    if (ms / 1000 > 0) {
        m_timeLeft = std::chrono::seconds(ms / 1000);
        if (onTick) {
            onTick(m_timeLeft);
        }
        return;
    }
    // Stopping comes before onTimeout so that the callback finds the countdown already cleared and
    // may start a new one without this method undoing it.
    stop();
    if (onTimeout) {
        onTimeout();
    }
}

QCoro::Task<std::optional<QDateTime>> AuthLockoutState::restore(qint64 orvoId) {
    try {
        const auto record = co_await SecurityRepository::getLocalSecurity(orvoId);
        if (!record || !record->passwordLoginLockedUntil) {
            co_return std::nullopt;
        }
        const QDateTime until = record->passwordLoginLockedUntil->toLocalTime();
        // An expired time is removed from the record here, so the next start does not meet it
        // again. A read failure is logged and treated as no lockout.
        if (until < QDateTime::currentDateTime()) {
            co_await store(orvoId, std::nullopt);
            co_return std::nullopt;
        }
        co_return until;
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("App lockout time is failed to read."), error);
        co_return std::nullopt;
    }
}

QCoro::Task<> AuthLockoutState::store(qint64 orvoId, std::optional<QDateTime> until) {
    try {
        // Read and write in one step: a write of another field of the record in
        // between would otherwise be undone.
        const Optional<QDateTime> value(until ? std::optional<QDateTime>(until->toUTC()) : std::nullopt);
        // The time is written in UTC and turned back to local time by restore. The wrapper carries
        // an explicit empty value, so nullopt for until can clear the field; a user without a
        // record gets a default one.
        co_await SecurityRepository::updateLocalSecurity(
            orvoId, [value](std::optional<LocalSecurityBean> record) {
                return record.value_or(LocalSecurityBean{})
                    .copyWith(std::nullopt, std::nullopt, std::nullopt, value);
            });
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Password lockout could not be stored."), error);
    }
}

QCoro::Task<> AuthLockoutState::refreshStatus(qint64 orvoId, QString identifier,
                                              std::shared_ptr<Networking> client) {
    // The object may be destroyed while a request or a write is awaited, so self is tested after
    // each suspension before a member is touched.
    QPointer<AuthLockoutState> self(this);
    m_refreshing = true;
    if (onRefreshingChanged) {
        onRefreshingChanged();
    }
    try {
        const GetDeviceStatusResponse status = co_await deviceStatusWithoutAuth(client, identifier);
        if (self && deviceStatusEndsLockout(status.lockState)) {
            // The stored time is cleared before the countdown ends. A failed request skips this
            // block, so the lockout goes on.
            co_await store(orvoId, std::nullopt);
            if (self) {
                stop();
                if (onTimeout) {
                    onTimeout();
                }
            }
        }
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("Error while checking device lock"), error);
    }
    if (self) {
        m_refreshing = false;
        if (onRefreshingChanged) {
            onRefreshingChanged();
        }
    }
}

} // namespace orvo
