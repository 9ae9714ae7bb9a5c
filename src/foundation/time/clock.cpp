/*
 * Supplies wall time, time since boot and timers, all of which switch to a FakeClock while one is
 * registered in the shared s_fake pointer. A Timer chooses its backend when it is started: a
 * QTimer on the event loop, or an entry in the fake clock's table. Those entries run only inside
 * FakeClock::advance, which steps time from one due entry to the next. HeldDeadline combines the
 * wall clock with the boot clock, so that a deadline outlasts wall clock changes and reboots.
 */
#include "foundation/time/clock.h"

#include "foundation/errors/guard.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <limits>

namespace orvo {

FakeClock* Clock::s_fake = nullptr;

QDateTime Clock::now() {
    return s_fake ? s_fake->now() : QDateTime::currentDateTime();
}

QDateTime Clock::nowUtc() {
    return s_fake ? s_fake->now().toUTC() : QDateTime::currentDateTimeUtc();
}

qint64 Clock::nowMs() {
    return s_fake ? s_fake->now().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

qint64 Clock::bootMs() {
    if (s_fake) {
        return s_fake->bootMs();
    }
    // CLOCK_BOOTTIME keeps counting while the system is suspended and ignores changes to the wall
    // clock.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

QString Clock::bootId() {
    if (s_fake) {
        return s_fake->bootId();
    }
    // Read once, since the id cannot change while the process lives. An unreadable file gives an
    // empty string, which HeldDeadline::left treats as a different boot.
    static const QString id = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
    }();
    return id;
}

HeldDeadline HeldDeadline::fromNow(std::chrono::milliseconds left) {
    return HeldDeadline{Clock::bootId(), Clock::bootMs() + left.count(), std::max<qint64>(0, left.count())};
}

std::chrono::milliseconds HeldDeadline::left(std::optional<qint64> wallEndMs,
                                             const std::optional<HeldDeadline>& held) {
    qint64 left = wallEndMs ? *wallEndMs - Clock::nowMs() : 0;
    if (held) {
        // Within the same boot its clock is exact; after a reboot only what was left
        // when the deadline was written is known, and all of it must pass again.
        const QString boot = Clock::bootId();
        const bool sameBoot = !boot.isEmpty() && held->bootId == boot;
        // The longer remainder wins, so setting the wall clock forward cannot shorten a held
        // deadline. With 2,000 ms left by the wall, bootEndMs 50,000 and a boot clock at 45,000,
        // the result is 5,000 ms.
        left = std::max(left, sameBoot ? held->bootEndMs - Clock::bootMs() : held->leftMs);
    }
    return std::chrono::milliseconds(std::max<qint64>(0, left));
}

namespace {
void deleteTimerLater(QTimer* timer) {
    if (timer) {
        timer->stop();
        timer->deleteLater(); // the timer may be deleted from inside its own timeout
    }
}
} // namespace

Timer::Timer()
    : m_qtimer(nullptr, &deleteTimerLater) {}

Timer::~Timer() {
    cancel();
}

void Timer::startSingleShot(std::chrono::milliseconds delay, std::function<void()> action) {
    start(delay, false, std::move(action));
}

void Timer::startPeriodic(std::chrono::milliseconds period, std::function<void()> action) {
    start(period, true, std::move(action));
}

void Timer::start(std::chrono::milliseconds interval, bool periodic, std::function<void()> action) {
    cancel();
    if (Clock::s_fake) {
        // Remembered so that cancel and isActive address the clock that issued the id, even if
        // another one is registered later.
        m_fake = Clock::s_fake;
        m_fakeId =
            m_fake->schedule(interval, periodic ? interval : std::chrono::milliseconds(0), std::move(action));
        return;
    }
    m_qtimer.reset(new QTimer());
    m_qtimer->setTimerType(Qt::PreciseTimer);
    m_qtimer->setSingleShot(!periodic);
    m_qtimer->setInterval(interval);
    QObject::connect(m_qtimer.get(), &QTimer::timeout, [action = std::move(action)] { runGuarded(action); });
    m_qtimer->start();
}

void Timer::cancel() {
    m_qtimer.reset();
    // The clock may be gone already (a test's clock destroyed before a timer owner).
    if (m_fake && m_fakeId && Clock::s_fake == m_fake) {
        m_fake->unschedule(m_fakeId);
    }
    m_fake = nullptr;
    m_fakeId = 0;
}

bool Timer::isActive() const {
    if (m_fake) {
        return Clock::s_fake == m_fake && m_fake->has(m_fakeId);
    }
    return m_qtimer && m_qtimer->isActive();
}

FakeClock::FakeClock(QDateTime start)
    : m_now(std::move(start)) {
    Clock::s_fake = this;
}

FakeClock::~FakeClock() {
    // A clock created later may have taken over the registration; it must stay in place.
    if (Clock::s_fake == this) {
        Clock::s_fake = nullptr;
    }
}

quint64 FakeClock::schedule(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                            std::function<void()> action) {
    const quint64 id = m_nextId++;
    m_timers[id] =
        Scheduled{m_now.toMSecsSinceEpoch() + delay.count(), m_nextOrder++, period, std::move(action)};
    return id;
}

void FakeClock::unschedule(quint64 id) {
    m_timers.erase(id);
}

void FakeClock::flush() {
    // Deliveries may queue further deliveries; run until the queue is quiet.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void FakeClock::advance(std::chrono::milliseconds duration) {
    const qint64 end = m_now.toMSecsSinceEpoch() + duration.count();
    flush();
    for (;;) {
        auto next = m_timers.end();
        // Searched afresh on each pass, because an action may add or remove timers. The earliest
        // due time wins, and equal times go by the lower order number.
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->second.dueMs <= end &&
                (next == m_timers.end() || it->second.dueMs < next->second.dueMs ||
                 (it->second.dueMs == next->second.dueMs && it->second.order < next->second.order))) {
                next = it;
            }
        }
        if (next == m_timers.end()) {
            break;
        }
        // Must come before m_now changes, as the step is measured from the old time.
        m_bootMs += next->second.dueMs - m_now.toMSecsSinceEpoch();
        m_now = QDateTime::fromMSecsSinceEpoch(next->second.dueMs);
        // Copied because the entry may be erased before or during the call.
        std::function<void()> action = next->second.action;
        if (next->second.period.count() > 0) {
            // Rescheduled from the due time, so periods do not drift: advancing 250 ms over a 100
            // ms period runs it at 100 and 200 and leaves it due at 300.
            next->second.dueMs += next->second.period.count();
            next->second.order = m_nextOrder++;
        } else {
            // Erased before the action runs, so the action sees its Timer as inactive and can
            // start it again.
            m_timers.erase(next);
        }
        runGuarded(action);
        flush();
    }
    m_bootMs += end - m_now.toMSecsSinceEpoch();
    m_now = QDateTime::fromMSecsSinceEpoch(end);
    flush();
}

void FakeClock::shiftTimers(qint64 ms) {
    for (auto& entry : m_timers) {
        entry.second.dueMs += ms;
    }
}

// Both clocks move on but no timer gets closer to being due, as the due times shift by the same
// amount.
void FakeClock::sleep(std::chrono::milliseconds duration) {
    m_bootMs += duration.count();
    m_now = m_now.addMSecs(duration.count());
    shiftTimers(duration.count());
}

void FakeClock::reboot(std::chrono::milliseconds duration) {
    m_now = m_now.addMSecs(duration.count());
    shiftTimers(duration.count());
    m_bootMs = 5'000;
    // A new id on each reboot makes HeldDeadline::left fall back to the stored leftMs.
    m_bootId = QStringLiteral("fake-boot-%1").arg(++m_boots);
}

void FakeClock::setWallClock(const QDateTime& to) {
    // Timers are scheduled on the wall clock here; keep them due after the same awake time.
    shiftTimers(m_now.msecsTo(to));
    m_now = to;
}

qint64 localOffsetMs(qint64 epochMillis) {
    thread_local qint64 t_offsetMinute = std::numeric_limits<qint64>::min();
    thread_local qint64 t_offsetMs = 0;
    // Rounds down for times before 1970 too: -1 gives minute -1, where plain division would give 0
    // and share a cache slot with the minute after it.
    const qint64 minute = epochMillis >= 0 ? epochMillis / 60'000 : (epochMillis - 59'999) / 60'000;
    if (minute != t_offsetMinute) {
        t_offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(epochMillis).offsetFromUtc()) * 1000;
        t_offsetMinute = minute;
    }
    return t_offsetMs;
}

} // namespace orvo
