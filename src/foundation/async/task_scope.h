#pragma once

#include "foundation/async/completion.h"
#include "foundation/async/task.h"
#include "foundation/errors/argument_error.h"

#include <QString>

#include <memory>
#include <utility>

namespace orvo {

// The coroutines an owner runs, so the owner is freed only after the last of them
// has ended: each coroutine holds a guard from `enter()` for as long as it runs, and
// the owner's teardown awaits `close()`, which refuses new guards and completes when
// the last guard is released. A coroutine that resumes during the teardown finds its
// owner still whole; the teardown ends what it waits on (connections, queues), and
// `closing()` lets a wait on the owner's own signals end early. Interface thread only.
class TaskScope {
    struct State {
        QString closedMessage;
        int active = 0;
        bool closed = false;
        Completion<> closing;
        Completion<> drained;
    };

public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : m_state(std::exchange(other.m_state, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                m_state = std::exchange(other.m_state, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

    private:
        friend class TaskScope;
        explicit Guard(std::shared_ptr<State> state)
            : m_state(std::move(state)) {
            ++m_state->active;
        }
        void release() {
            if (!m_state) {
                return;
            }
            if (--m_state->active == 0 && m_state->closed) {
                m_state->drained.complete();
            }
            m_state.reset();
        }
        std::shared_ptr<State> m_state;
    };

    explicit TaskScope(QString closedMessage)
        : m_state(std::make_shared<State>()) {
        m_state->closedMessage = std::move(closedMessage);
    }
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // A guard for the calling coroutine; a StateError with the closed message once
    // the scope closes, so no work starts on an owner that is going away.
    Guard enter() {
        if (m_state->closed) {
            throw StateError(m_state->closedMessage);
        }
        return Guard(m_state);
    }
    bool isClosed() const { return m_state->closed; }
    int active() const { return m_state->active; }
    // Completes when the scope starts closing.
    Completion<> closing() const { return m_state->closing; }
    // Throws the closed message's StateError once the scope is closing: a coroutine
    // calls it where going on would start new work for a closed owner.
    void throwIfClosed() const {
        if (m_state->closed) {
            throw StateError(m_state->closedMessage);
        }
    }

    // Refuses new guards and completes once every guard is released.
    Task<> close() {
        const std::shared_ptr<State> state = m_state;
        if (!state->closed) {
            state->closed = true;
            state->closing.complete();
            if (state->active == 0) {
                state->drained.complete();
            }
        }
        const Completion<> drained = state->drained;
        co_await drained;
    }

private:
    std::shared_ptr<State> m_state;
};

// Runs the task that `start` makes while holding a guard of `scope`, taken before the
// task starts: its owner outlives it. Throws the scope's StateError once it closed.
template <typename Start> auto inScope(TaskScope& scope, Start&& start) -> decltype(start()) {
    TaskScope::Guard guard = scope.enter();
    return [](TaskScope::Guard, decltype(start()) task) -> decltype(start()) {
        co_return co_await std::move(task);
    }(std::move(guard), start());
}

} // namespace orvo
