#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;

namespace orvo {

class FakeClock;

// The time that timers and time-dependent logic read. Real time in the
// application; a test installs a FakeClock to control it.
class Clock {
public:
    static QDateTime now();    // local time
    static QDateTime nowUtc(); // the same instant in UTC, without a look at the local zone
    static qint64 nowMs();     // milliseconds since the epoch
    // Milliseconds of CLOCK_BOOTTIME: runs on through suspend and ignores changes of
    // the wall clock, so countdowns that must not be cut short read it.
    static qint64 bootMs();
    // Names the current boot: the boot clock counts from zero again after each one.
    static QString bootId();

private:
    friend class FakeClock;
    friend class Timer;
    static FakeClock* s_fake;
};

// The local zone's offset from UTC at `epochMillis`, in milliseconds. The offset only changes at
// a zone transition, which falls on a minute, and asking for it costs the C library a look at
// the zone file: so it is asked once a minute per thread. For log lines written many times a
// second.
qint64 localOffsetMs(qint64 epochMillis);

// A deadline kept beside its wall-clock end, so that neither setting the clock forward
// nor a restart brings it forward: the end on the boot clock of the boot it was set
// in, and the time that was left when it was written (all that is known after a
// reboot).
struct HeldDeadline {
    QString bootId;
    qint64 bootEndMs = 0;
    qint64 leftMs = 0;

    bool operator==(const HeldDeadline&) const = default;
    // A deadline `left` from now.
    static HeldDeadline fromNow(std::chrono::milliseconds left);
    // What is left: the larger of what the wall clock says (`wallEndMs`, epoch
    // milliseconds) and what this deadline says; never negative.
    static std::chrono::milliseconds left(std::optional<qint64> wallEndMs,
                                          const std::optional<HeldDeadline>& held);
};

// A one-shot or periodic timer on the interface thread. Precise timers in the
// application (the refresh and debounce timings are counted); driven by the
// installed FakeClock in tests. Cancels on destruction.
class Timer {
public:
    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void startSingleShot(std::chrono::milliseconds delay, std::function<void()> action);
    void startPeriodic(std::chrono::milliseconds period, std::function<void()> action);
    void cancel();
    bool isActive() const;

private:
    void start(std::chrono::milliseconds interval, bool periodic, std::function<void()> action);

    std::unique_ptr<QTimer, void (*)(QTimer*)> m_qtimer;
    quint64 m_fakeId = 0;
    FakeClock* m_fake = nullptr;
};

// Test clock: `now` stands still until `advance`, which fires the due timers in
// time order and runs the event loop's queued work after each firing.
class FakeClock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    QDateTime now() const { return m_now; }
    void advance(std::chrono::milliseconds duration);
    // The computer sleeps: the wall and boot clocks move on, no timer fires meanwhile
    // (timers count awake time), so every pending one is due that much later.
    void sleep(std::chrono::milliseconds duration);
    // The wall clock is set to `to`; the boot clock and the timers do not notice.
    void setWallClock(const QDateTime& to);
    qint64 bootMs() const { return m_bootMs; }
    QString bootId() const { return m_bootId; }
    // The computer restarts: the wall clock moves on by `duration`, the boot clock
    // starts again under a new boot id.
    void reboot(std::chrono::milliseconds duration);
    // Runs queued event-loop work without moving time.
    static void flush();
    int pendingTimers() const { return static_cast<int>(m_timers.size()); }

private:
    friend class Timer;
    struct Scheduled {
        qint64 dueMs;
        quint64 order;
        std::chrono::milliseconds period; // zero for one-shot
        std::function<void()> action;
    };
    quint64 schedule(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                     std::function<void()> action);
    void unschedule(quint64 id);
    bool has(quint64 id) const { return m_timers.count(id) != 0; }

    void shiftTimers(qint64 ms);

    QDateTime m_now;
    qint64 m_bootMs = 1'000'000'000;
    QString m_bootId = QStringLiteral("fake-boot-1");
    int m_boots = 1;
    quint64 m_nextId = 1;
    quint64 m_nextOrder = 1;
    std::map<quint64, Scheduled> m_timers;
};

} // namespace orvo
