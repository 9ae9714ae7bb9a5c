#pragma once

#include "foundation/async/task.h"
#include "foundation/async/task_scope.h"

#include <QString>

#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvo {

class StateHolderBase;

namespace detail {
template <typename T> class ScopedPromise;
}

// What every state holder shares: its type name, the close chain of the mixins
// applied to it, the error hook, and the scope its coroutines run in.
//
// Each coroutine of a holder (a member function, or one whose first parameter is the
// holder, returning `Task`) runs in the holder's scope by its type alone: while it runs,
// `close()` waits for it, so whoever awaits the close may free the holder; once the
// holder closes, a new one fails with a StateError before its body runs. A Bloc's event
// handlers, lambdas included, run in the scope too. Any other coroutine lambda inside a
// holder takes `auto guard = enterScope();` by hand. Freeing a holder while one of them is
// suspended would resume it on freed memory: the destructor logs it and aborts. Hand a
// holder that a widget owns to `retire` (state/retire.h) rather than freeing it in a
// destructor.
class StateHolderBase {
public:
    StateHolderBase();
    StateHolderBase(const StateHolderBase&) = delete;
    StateHolderBase& operator=(const StateHolderBase&) = delete;
    virtual ~StateHolderBase();

    // The runtime type's unqualified name ("ChatsCubit").
    QString typeName() const;
    // The holder's text form in log lines ("Instance of 'ChatsCubit'").
    virtual QString toString() const;

    // Refuses new coroutines, runs the close operations of the applied mixins in the
    // reverse order of their application, closes the holder itself, then completes once
    // its running coroutines have ended. Closing twice is harmless; each close waits.
    virtual UnscopedTask<> close();
    bool isClosed() const { return m_closed; }
    // The holder's coroutines still running (suspended).
    int runningTasks() const { return m_tasks.active(); }

    // Reports an error raised inside the holder to its error hook.
    void addError(std::exception_ptr error, const QString& stackTrace = {});

protected:
    // The error hook: called with each error given to addError, which an error escaping a
    // Bloc's handler or an event handler run with runHandler is. The default logs
    // "Error occurred in <Type>.".
    virtual void onError(std::exception_ptr error, const QString& stackTrace);
    // Runs one of the holder's event handlers without waiting for it; an error that escapes
    // it goes to the error hook, unless the holder is closed by then (then it is logged with
    // `failure`).
    void runHandler(Task<> handler, QString failure);

    // The guard each of the holder's coroutines takes at its start and keeps to its end.
    // Throws a StateError once the holder is closing: no work starts on a holder going away.
    [[nodiscard]] TaskScope::Guard enterScope();
    // Awaits `task` unless the holder starts closing first, so that a close need not wait
    // for a server: then it returns at once and the task runs on to its end on its own (it
    // must not touch the holder), a failure then logged with `failure`.
    UnscopedTask<> unlessClosing(Task<> task, QString failure);

    // Called by each mixin as it is applied (in its constructor).
    void addCloseStep(std::function<void()> step);
    // The holder's own close, after the mixins' steps.
    virtual void closeHolder() { m_closed = true; }

private:
    std::vector<std::function<void()>> m_closeSteps;
    bool m_closed = false;
    TaskScope m_tasks;

    friend class MixinHost;
    template <typename T> friend class detail::ScopedPromise;
};

// Lets mixins register close steps on the host they are applied to.
class MixinHost {
public:
    static void addCloseStep(StateHolderBase& host, std::function<void()> step) {
        host.addCloseStep(std::move(step));
    }
};

namespace detail {

// What the body hands back: a value, or nothing.
template <typename T> struct ScopedResult {
    template <typename U> void return_value(U&& value) { m_value.emplace(std::forward<U>(value)); }
    std::optional<T> m_value;
};
template <> struct ScopedResult<void> {
    void return_void() noexcept {}
};

// The promise of a holder's coroutine. The body runs in a frame of its own, started at
// once as QCoro's are; the `Task` the caller gets is a QCoro task that holds the scope's
// guard and awaits the body, so the guard is released only once the body has ended.
template <typename T> class ScopedPromise : public QCoro::detail::TaskPromiseBase, public ScopedResult<T> {
    using Handle = std::coroutine_handle<ScopedPromise>;

    // Owns the body's frame from the outer task: it is freed with the outer task.
    class Frame {
    public:
        explicit Frame(Handle handle)
            : m_handle(handle) {}
        Frame(Frame&& other) noexcept
            : m_handle(std::exchange(other.m_handle, {})) {}
        Frame& operator=(Frame&&) = delete;
        ~Frame() {
            if (m_handle) {
                m_handle.destroy();
            }
        }
        bool await_ready() const noexcept { return m_handle.done(); }
        void await_suspend(std::coroutine_handle<> outer) noexcept { m_handle.promise().m_outer = outer; }
        T await_resume() {
            ScopedPromise& promise = m_handle.promise();
            if (promise.m_error) {
                std::rethrow_exception(promise.m_error);
            }
            if constexpr (!std::is_void_v<T>) {
                return std::move(*promise.ScopedResult<T>::m_value);
            }
        }

    private:
        Handle m_handle;
    };

    static QCoro::Task<T> outer(std::optional<TaskScope::Guard> guard, std::exception_ptr refused,
                                Frame body) {
        if (refused) {
            std::rethrow_exception(refused);
        }
        if constexpr (std::is_void_v<T>) {
            co_await body;
            guard.reset();
        } else {
            T value = co_await body;
            guard.reset();
            co_return value;
        }
    }

public:
    template <typename Holder, typename... Args> explicit ScopedPromise(Holder& holder, Args&...) {
        StateHolderBase& base = const_cast<std::remove_const_t<Holder>&>(holder);
        try {
            m_guard.emplace(base.enterScope());
        } catch (...) {
            m_refused = std::current_exception();
        }
    }

    Task<T> get_return_object() {
        return outer(std::move(m_guard), m_refused, Frame(Handle::from_promise(*this)));
    }

    // The body runs at once, unless the holder refused it: then its frame is only freed.
    auto initial_suspend() const noexcept {
        struct Start {
            bool run;
            bool await_ready() const noexcept { return run; }
            void await_suspend(std::coroutine_handle<>) const noexcept {}
            void await_resume() const noexcept {}
        };
        return Start{!m_refused};
    }
    auto final_suspend() const noexcept {
        struct Resume {
            std::coroutine_handle<> outer;
            bool await_ready() const noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<>) const noexcept {
                return outer ? outer : std::noop_coroutine();
            }
            void await_resume() const noexcept {}
        };
        return Resume{m_outer};
    }
    void unhandled_exception() { m_error = std::current_exception(); }

private:
    std::optional<TaskScope::Guard> m_guard;
    std::exception_ptr m_refused;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_outer;
};

} // namespace detail

} // namespace orvo

// A `Task` coroutine whose first parameter is a holder (a member function's object) runs
// in the holder's scope.
template <typename T, typename Holder, typename... Args>
requires std::derived_from<std::remove_const_t<Holder>, orvo::StateHolderBase>
struct std::coroutine_traits<orvo::Task<T>, Holder&, Args...> {
    using promise_type = orvo::detail::ScopedPromise<T>;
};
