#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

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

private:
    friend class FakeClock;
    friend class Timer;
    static FakeClock* s_fake;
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
    quint64 m_nextId = 1;
    quint64 m_nextOrder = 1;
    std::map<quint64, Scheduled> m_timers;
};

} // namespace orvo
