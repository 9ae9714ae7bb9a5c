#pragma once

// What the interface thread and this process spend while a hostile file is shown: the
// longest gap between two ticks of a 10 ms timer (a turn of the event loop that ran long),
// and the largest resident memory seen by those ticks.
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace orvo::test {

// This process's resident memory now, in bytes.
inline qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// The most resident memory this process ever had, in bytes: catches peaks between ticks.
inline qint64 peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

class InterfaceTurns {
public:
    InterfaceTurns() {
        m_clock.start();
        m_baseline = residentBytes();
        m_peak = m_baseline;
        m_everBefore = peakResidentBytes();
        QObject::connect(&m_tick, &QTimer::timeout, [this] { sample(); });
        m_tick.start(10);
    }
    // Counts the time since the last tick as one turn: call after work done inline.
    void sample() {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
        m_peak = std::max(m_peak, residentBytes());
    }
    qint64 longestTurnMs() const { return m_longest; }
    // The most resident memory seen above what there was at the start.
    qint64 peakGrowthBytes() const {
        return std::max(m_peak - m_baseline, peakResidentBytes() - std::max(m_everBefore, m_baseline));
    }

private:
    QElapsedTimer m_clock;
    QTimer m_tick;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_baseline = 0;
    qint64 m_peak = 0;
    qint64 m_everBefore = 0;
};

} // namespace orvo::test
