/*
 * Turns lockout lengths, from a policy number or a server's refusal text, into minutes, and runs a
 * countdown that reports once a second. The countdown stores its end in m_endBootMs and works out
 * the rest from it at each tick, so late ticks do not add up. Starting again replaces the running
 * countdown.
 */
#include "auth/lockout_countdown.h"

#include <QRegularExpression>

namespace orvo {

std::chrono::minutes policyLockoutTime(int minutes) {
    return std::chrono::minutes(minutes > 0 ? minutes : 5);
}

std::optional<std::chrono::minutes> lockoutFromServerText(const QString& message) {
    // Only the number the text gives as the wait counts: "Locked after 3 attempts,
    // please try again in 15 minutes" is 15 minutes, not 315.
    static const QRegularExpression pattern(QStringLiteral(R"(try again in\s+(\d{1,6})\s*(hours?|h\b)?)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(message);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const qint64 value = match.captured(1).toLongLong();
    // The second group matches only an hour unit: "try again in 2 hours" gives 120, while a bare 2
    // gives 2. Six digits at most keep the product from overflowing.
    return match.capturedLength(2) > 0 ? std::chrono::minutes(value * 60) : std::chrono::minutes(value);
}

std::optional<std::chrono::minutes> serverRefusalLockout(const QString& message,
                                                         std::chrono::minutes fallback) {
    if (!message.contains(QStringLiteral("please try again in"), Qt::CaseInsensitive)) {
        return std::nullopt;
    }
    // With a fallback of 5, "please try again in a while" gives 5 minutes.
    return lockoutFromServerText(message).value_or(fallback);
}

bool LockoutCountdown::start(const QDateTime& until) {
    if (!until.isValid()) {
        cancel();
        return false;
    }
    return startFor(std::chrono::milliseconds(until.toMSecsSinceEpoch() - Clock::nowMs()));
}

bool LockoutCountdown::startFor(std::chrono::milliseconds duration) {
    m_timer.cancel();
    m_endBootMs = Clock::bootMs() + duration.count();
    // left() needs the end set first. The old timer is already cancelled, so a refused start also
    // stops an earlier countdown.
    if (left() < std::chrono::seconds(1)) {
        m_endBootMs.reset();
        return false;
    }
    m_timer.startPeriodic(std::chrono::seconds(1), [this] { tick(); });
    if (onTick) {
        onTick(left());
    }
    return true;
}

void LockoutCountdown::cancel() {
    m_timer.cancel();
    m_endBootMs.reset();
}

std::chrono::milliseconds LockoutCountdown::left() const {
    if (!m_endBootMs) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(std::max<qint64>(0, *m_endBootMs - Clock::bootMs()));
}

void LockoutCountdown::tick() {
    if (left() < std::chrono::seconds(1)) {
        // Cancelled before the hook, so onTimeout may start a new countdown. A 1500 ms lockout
        // ends at its first tick, with 500 ms left.
        cancel();
        if (onTimeout) {
            onTimeout();
        }
        return;
    }
    if (onTick) {
        onTick(left());
    }
}

} // namespace orvo
