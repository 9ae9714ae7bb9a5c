#pragma once

#include "database/changes/change_listener.h"
#include "foundation/async/broadcast.h"
#include "foundation/async/detached.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// A query that runs again whenever a table it reads is announced on its database's
// change listener. It runs once when its first listener arrives and once per
// announcement it keeps (every run emits, equal results too). An announcement naming
// several of its tables (one commit) causes one run. A run asked for while one is in
// flight is merged into a single follow-up run that starts when the current one ends,
// so a burst of writes costs at most two runs and the last emission always reflects
// the last write. When the change listener closes (the database closed) the stream
// ends and every listener's `onDone` runs. When the last listener cancels, it stops
// following changes for good: a later listener gets one result and no updates.
//
// Copies share one stream. A run that fails emits its error to the listeners that take
// errors (`onError`), and the stream goes on; while no listener takes errors, the error
// is logged like any uncaught error instead.
//
// With a minimum interval, runs start at least that far apart: what is asked for
// sooner waits out the interval and becomes one run, so a long burst of writes costs
// one run per interval and the last emission still follows the last write.
template <typename T> class LiveQuery {
public:
    using Runner = std::function<Task<T>()>;
    using Filter = std::function<bool(const QString& table)>;

    LiveQuery(const std::shared_ptr<ChangeListener>& changes, Filter concerns, Runner runner)
        : m_state(std::make_shared<State>()) {
        m_state->runner = std::move(runner);
        std::weak_ptr<State> weak = m_state;
        m_state->changes = changes->listenToGroups(
            [weak, concerns = std::move(concerns)](const QStringList& tables) {
                auto state = weak.lock();
                if (state && std::any_of(tables.begin(), tables.end(), concerns)) {
                    requestRun(state);
                }
            },
            [weak] {
                if (auto state = weak.lock()) {
                    state->results.add(Event{});
                    state->results.close();
                }
            });
    }

    using ErrorHandler = std::function<void(const std::exception_ptr&)>;

    Subscription listen(std::function<void(const T&)> onData, std::function<void()> onDone = {},
                        ErrorHandler onError = {}) {
        auto state = m_state;
        if (state->results.isClosed()) {
            if (onDone) {
                postToMainLoop(std::move(onDone));
            }
            return {};
        }
        const bool takesErrors = static_cast<bool>(onError);
        Subscription inner = state->results.listen([onData = std::move(onData), onDone = std::move(onDone),
                                                    onError = std::move(onError)](const Event& event) {
            if (event.value) {
                if (onData) {
                    onData(*event.value);
                }
            } else if (event.error) {
                if (onError) {
                    onError(event.error);
                }
            } else if (onDone) {
                onDone();
            }
        });
        if (takesErrors) {
            ++state->errorListeners;
        }
        if (++state->listeners == 1) {
            requestRun(state);
        }
        auto shared = std::make_shared<Subscription>(std::move(inner));
        return Subscription([state, shared, takesErrors] {
            shared->cancel();
            if (takesErrors) {
                --state->errorListeners;
            }
            if (--state->listeners == 0) {
                state->changes.cancel();
                state->wait.cancel();
                state->waiting = false;
            }
        });
    }

    bool isClosed() const { return m_state->results.isClosed(); }

    // For every copy; set it before the first listener.
    void setMinimumInterval(std::chrono::milliseconds interval) { m_state->minimumInterval = interval; }

private:
    struct Event {
        std::optional<T> value; // none and no error: the stream ended
        std::exception_ptr error;
    };

    struct State {
        Runner runner;
        Broadcast<Event> results;
        Subscription changes;
        int listeners = 0;
        int errorListeners = 0; // of them, those that take errors
        bool running = false;
        bool followUp = false; // asked for while running
        std::chrono::milliseconds minimumInterval{0};
        qint64 lastStartMs = 0;
        bool started = false;
        bool waiting = false; // a run is due when `wait` fires
        Timer wait;
    };

    static void requestRun(const std::shared_ptr<State>& state) {
        if (state->running) {
            state->followUp = true;
            return;
        }
        if (state->waiting) {
            return;
        }
        const qint64 dueInMs =
            state->started ? state->lastStartMs + state->minimumInterval.count() - Clock::bootMs() : 0;
        if (dueInMs > 0) {
            state->waiting = true;
            std::weak_ptr<State> weak = state;
            state->wait.startSingleShot(std::chrono::milliseconds(dueInMs), [weak] {
                auto waited = weak.lock();
                if (!waited) {
                    return;
                }
                waited->waiting = false;
                if (!waited->results.isClosed()) {
                    requestRun(waited);
                }
            });
            return;
        }
        state->running = true;
        runDetached(runUntilSettled(state), QStringLiteral("ZONED ERROR"));
    }

    static Task<> runUntilSettled(std::shared_ptr<State> state) {
        do {
            state->followUp = false;
            state->started = true;
            state->lastStartMs = Clock::bootMs();
            std::exception_ptr failure;
            try {
                T value = co_await state->runner();
                state->results.add(Event{std::move(value), nullptr});
            } catch (...) {
                failure = std::current_exception();
            }
            // The follow-up (if asked for) still runs after a failure.
            if (failure && state->errorListeners > 0) {
                state->results.add(Event{std::nullopt, failure});
            } else if (failure) {
                AppLog::error(QStringLiteral("ZONED ERROR"), LogError(failure));
            }
        } while (state->followUp && !state->results.isClosed() && state->minimumInterval.count() == 0);
        state->running = false;
        const bool followUp = state->followUp && !state->results.isClosed();
        state->followUp = false;
        if (followUp) {
            requestRun(state); // waits out the minimum interval
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace orvo
