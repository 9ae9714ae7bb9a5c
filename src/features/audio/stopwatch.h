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
            m_stored += running();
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
            total += running();
        }
        return std::chrono::duration_cast<std::chrono::microseconds>(total);
    }

    // Time passes `rate` times as fast: lets a test reach a limit of minutes in seconds.
    void setRate(double rate) { m_rate = rate; }

private:
    std::chrono::nanoseconds running() const {
        return std::chrono::nanoseconds(qint64(double(m_clock.nsecsElapsed()) * m_rate));
    }

    QElapsedTimer m_clock;
    double m_rate = 1.0;
    std::chrono::nanoseconds m_stored{0};
    bool m_running = false;
};

} // namespace orvo
