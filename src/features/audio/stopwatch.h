#pragma once

#include <QElapsedTimer>

#include <chrono>

namespace orvo {

// Elapsed time that can be stopped and started again, counting only while running.
class Stopwatch {
public:
    void start() {
        if (!m_running) {
            m_clock.start();
            m_running = true;
        }
    }
    void stop() {
        if (m_running) {
            m_stored += std::chrono::nanoseconds(m_clock.nsecsElapsed());
            m_running = false;
        }
    }
    // Zero, keeping whether it runs.
    void reset() {
        m_stored = {};
        if (m_running) {
            m_clock.start();
        }
    }
    bool isRunning() const { return m_running; }
    std::chrono::microseconds elapsed() const {
        auto total = m_stored;
        if (m_running) {
            total += std::chrono::nanoseconds(m_clock.nsecsElapsed());
        }
        return std::chrono::duration_cast<std::chrono::microseconds>(total);
    }

private:
    QElapsedTimer m_clock;
    std::chrono::nanoseconds m_stored{0};
    bool m_running = false;
};

} // namespace orvo
