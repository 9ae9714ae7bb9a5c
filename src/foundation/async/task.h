#pragma once

#include <QCoro/QCoroTask>

#include <utility>

namespace orvo {

// A coroutine's task that may not be dropped: ignoring one is a compile error,
// so its failure cannot go unseen. Await it, keep it, or hand it to
// `runDetached`, which logs a failure. It is a `QCoro::Task`, and converts to one.
template <typename T = void> class [[nodiscard]] Task : public QCoro::Task<T> {
public:
    using QCoro::Task<T>::Task;
    Task(QCoro::Task<T>&& task) noexcept // the coroutine's return object arrives as the base
        : QCoro::Task<T>(std::move(task)) {}
};

// A holder's coroutine that takes no guard of its scope: its close, and what runs while
// it closes. Every other `Task` a holder's member function returns runs in the scope
// (state/state_holder.h).
template <typename T = void> class [[nodiscard]] UnscopedTask : public Task<T> {
public:
    using Task<T>::Task;
    UnscopedTask(QCoro::Task<T>&& task) noexcept
        : Task<T>(std::move(task)) {}
};

// QCoro's own task type, which may be dropped: only for what drops or takes one by
// design (runDetached's guard, a handler written against QCoro).
template <typename T = void> using QCoroTask = QCoro::Task<T>;

} // namespace orvo
