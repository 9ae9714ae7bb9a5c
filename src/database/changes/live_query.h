#pragma once

#include "database/changes/change_listener.h"
#include "foundation/async/broadcast.h"
#include "foundation/async/detached.h"
#include "foundation/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// A query that runs again whenever a table it reads is announced on its database's
// change listener. It runs once when its first listener arrives and once per
// announcement it keeps (every run emits, equal results too; runs are never merged).
// When the change listener closes (the database closed) the stream ends and every
// listener's `onDone` runs. When the last listener cancels, it stops following
// changes for good: a later listener gets one result and no updates.
//
// Copies share one stream. A run that fails emits nothing; its error is logged like
// any uncaught error, and the stream goes on.
template <typename T> class LiveQuery {
public:
    using Runner = std::function<QCoro::Task<T>()>;
    using Filter = std::function<bool(const QString& table)>;

    LiveQuery(const std::shared_ptr<ChangeListener>& changes, Filter concerns, Runner runner)
        : m_state(std::make_shared<State>()) {
        m_state->runner = std::move(runner);
        std::weak_ptr<State> weak = m_state;
        m_state->changes = changes->listen(
            [weak, concerns = std::move(concerns)](const QString& table) {
                if (auto state = weak.lock(); state && concerns(table)) {
                    runOnce(state);
                }
            },
            [weak] {
                if (auto state = weak.lock()) {
                    state->results.add(Event{});
                    state->results.close();
                }
            });
    }

    Subscription listen(std::function<void(const T&)> onData, std::function<void()> onDone = {}) {
        auto state = m_state;
        if (state->results.isClosed()) {
            if (onDone) {
                postToMainLoop(std::move(onDone));
            }
            return {};
        }
        Subscription inner = state->results.listen(
            [onData = std::move(onData), onDone = std::move(onDone)](const Event& event) {
                if (event.value) {
                    if (onData) {
                        onData(*event.value);
                    }
                } else if (onDone) {
                    onDone();
                }
            });
        if (++state->listeners == 1) {
            runOnce(state);
        }
        auto shared = std::make_shared<Subscription>(std::move(inner));
        return Subscription([state, shared] {
            shared->cancel();
            if (--state->listeners == 0) {
                state->changes.cancel();
            }
        });
    }

    bool isClosed() const { return m_state->results.isClosed(); }

private:
    struct Event {
        std::optional<T> value; // none: the stream ended
    };

    struct State {
        Runner runner;
        Broadcast<Event> results;
        Subscription changes;
        int listeners = 0;
    };

    static void runOnce(const std::shared_ptr<State>& state) {
        runDetached(emitRun(state), QStringLiteral("ZONED ERROR"));
    }

    static QCoro::Task<> emitRun(std::shared_ptr<State> state) {
        T value = co_await state->runner();
        state->results.add(Event{std::move(value)});
    }

    std::shared_ptr<State> m_state;
};

} // namespace orvo
