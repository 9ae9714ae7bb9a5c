#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// Samples a stream of values: at the end of each period the latest value added in
// that period is passed on; a period without a new value passes nothing. The
// periods run from construction, or, with `SampleStart::atFirstValue`, the first
// value passes at once and the periods run from it (still at most one value a
// period, without holding back the first one). With `SampleStart::whenQuiet` the
// periods run only while values come: a value after a period that passed nothing
// passes at once and starts the periods again, so a quiet stream's first change is
// never held back. `stop` (or destruction) drops a value not yet passed on. A sampler
// must not be destroyed by its own listener: stop it there and destroy it in a later
// turn. Interface thread only.
enum class SampleStart { atFirstTick, atFirstValue, whenQuiet };

template <typename T> class StreamSampler {
public:
    StreamSampler(std::chrono::milliseconds period, std::function<void(const T&)> onSample,
                  SampleStart start = SampleStart::atFirstTick)
        : m_onSample(std::move(onSample))
        , m_passFirst(start == SampleStart::atFirstValue)
        , m_restartWhenQuiet(start == SampleStart::whenQuiet) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(period);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        if (!m_restartWhenQuiet) {
            m_timer.start();
        }
    }
    StreamSampler(const StreamSampler&) = delete;
    StreamSampler& operator=(const StreamSampler&) = delete;

    void add(T value) {
        if (m_stopped) {
            return;
        }
        if (m_passFirst || (m_restartWhenQuiet && !m_timer.isActive())) {
            m_passFirst = false;
            m_timer.start(); // the next period begins with this value
            const std::function<void(const T&)> listener = m_onSample;
            listener(value);
            return;
        }
        m_latest = std::move(value);
    }
    void stop() {
        m_stopped = true;
        m_timer.stop();
        m_latest.reset();
    }
    std::chrono::milliseconds period() const { return m_timer.intervalAsDuration(); }
    // With `SampleStart::whenQuiet`: true while no period runs (the next value passes at once).
    bool isResting() const { return m_restartWhenQuiet && !m_stopped && !m_timer.isActive(); }

private:
    void tick() {
        if (!m_latest) {
            if (m_restartWhenQuiet) {
                m_timer.stop(); // quiet: the next value passes as it comes
            }
            return;
        }
        // Taken out first: the listener may add again, or stop this sampler.
        T value = std::move(*m_latest);
        m_latest.reset();
        const std::function<void(const T&)> listener = m_onSample;
        listener(value);
    }

    QTimer m_timer;
    std::optional<T> m_latest;
    std::function<void(const T&)> m_onSample;
    bool m_passFirst;
    bool m_restartWhenQuiet;
    bool m_stopped = false;
};

} // namespace orvo
