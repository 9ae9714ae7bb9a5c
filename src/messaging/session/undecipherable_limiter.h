#pragma once

#include <QHash>
#include <QString>

#include <deque>

namespace orvo {

// How often one sender may be told that its message could not be decrypted.
// The 493 answer makes senders refresh their keys, but the relay hands it back
// to whoever sent the message, so unlimited it tells an attacker which forged
// blocks had a valid padding. Beyond the limit a sender gets the answer of any
// unreadable body, which carries no padding information.
class UndecipherableLimiter {
public:
    static constexpr int kLimit = 5;
    static constexpr qint64 kWindowMs = 60 * 60 * 1000;

    struct Decision {
        bool undecipherable = true;   // answer 493
        int suppressed = 0;           // answers held back in the current window, this one included
        bool firstSuppressed = false; // the first held back in the window: log it
    };

    // Records an undecipherable message of `senderId` at `nowMs`.
    Decision record(const QString& senderId, qint64 nowMs);

private:
    struct Sender {
        std::deque<qint64> answeredMs; // 493 answers within the window, oldest first
        int suppressed = 0;
    };
    void forgetIdle(qint64 nowMs);

    QHash<QString, Sender> m_senders;
    qint64 m_lastSweepMs = 0;
};

} // namespace orvo
