#pragma once

#include "foundation/async/event_loop.h"
#include "foundation/errors/argument_error.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace orvo {

// A one-shot completion signal: completes once, with a value or an error, and
// may be awaited by any number of coroutines. Waiters resume in a later turn of
// the event loop, never inside `complete`. Copies share one signal.
template <typename T = void> class Completion {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
        bool done() const { return value.has_value() || error != nullptr; }
    };

public:
    bool isCompleted() const { return m_state->done(); }

    // Returns false (and changes nothing) when already completed.
    template <typename U = T>
    requires(!std::is_void_v<U>) bool complete(U value) {
        if (m_state->done()) {
            return false;
        }
        m_state->value.emplace(std::move(value));
        wake();
        return true;
    }

    template <typename U = T>
    requires std::is_void_v<U>
    bool complete() {
        if (m_state->done()) {
            return false;
        }
        m_state->value.emplace();
        wake();
        return true;
    }

    bool completeError(std::exception_ptr error) {
        if (m_state->done() || !error) {
            return false;
        }
        m_state->error = std::move(error);
        wake();
        return true;
    }

    auto operator co_await() const noexcept {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done(); }
            void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
            T await_resume() const {
                if (state->error) {
                    std::rethrow_exception(state->error);
                }
                if constexpr (!std::is_void_v<T>) {
                    return *state->value;
                }
            }
        };
        return Awaiter{m_state};
    }

private:
    void wake() {
        auto waiters = std::exchange(m_state->waiters, {});
        for (auto waiter : waiters) {
            postToMainLoop([waiter] { waiter.resume(); });
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace orvo
