/*
 * Caps the 493 answers per sender with a sliding window: each message first ages out old answers,
 * then is either granted and timed or counted as held back. The caller passes the time in, so
 * nothing here reads a clock.
 */
#include "messaging/session/undecipherable_limiter.h"

namespace orvo {

UndecipherableLimiter::Decision UndecipherableLimiter::record(const QString& senderId, qint64 nowMs) {
    forgetIdle(nowMs);
    Sender& sender = m_senders[senderId];
    while (!sender.answeredMs.empty() && nowMs - sender.answeredMs.front() >= kWindowMs) {
        sender.answeredMs.pop_front();
    }
    Decision decision;
    // With a limit of 5, a sixth message inside the hour leaves the deque unchanged, so held-back
    // messages do not prolong the window.
    if (static_cast<int>(sender.answeredMs.size()) < kLimit) {
        sender.answeredMs.push_back(nowMs);
        sender.suppressed = 0;
        return decision;
    }
    decision.undecipherable = false;
    decision.suppressed = ++sender.suppressed;
    decision.firstSuppressed = decision.suppressed == 1;
    return decision;
}

void UndecipherableLimiter::forgetIdle(qint64 nowMs) {
    // Senders whose window has passed are dropped now and then, so the table
    // holds only the last hour's senders.
    if (nowMs - m_lastSweepMs < kWindowMs) {
        return;
    }
    m_lastSweepMs = nowMs;
    for (auto it = m_senders.begin(); it != m_senders.end();) {
        if (it->answeredMs.empty() || nowMs - it->answeredMs.back() >= kWindowMs) {
            it = m_senders.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace orvo
