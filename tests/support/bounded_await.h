#pragma once

// Awaiting a task for at most a given time, so a step that never ends fails its
// test at once with a message instead of hanging the run until its time-out.

#include "support/test_support.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace orvo::test {

namespace detail {
template <typename T> struct BoundedOutcome {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
};

template <typename T> QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<BoundedOutcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value.emplace(true);
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// A task that outlived its wait stays here: it may still resume after its test failed.
inline std::vector<QCoro::Task<>>& abandonedTasks() {
    static std::vector<QCoro::Task<>> tasks;
    return tasks;
}
} // namespace detail

// The task's result; its error is rethrown; a std::runtime_error naming `what` when it
// has not ended within `timeout`.
template <typename T>
T awaitWithin(QCoro::Task<T> task, std::chrono::milliseconds timeout, const std::string& what) {
    auto outcome = std::make_shared<detail::BoundedOutcome<T>>();
    QCoro::Task<> runner = detail::runInto<T>(std::move(task), outcome);
    if (!waitUntil([&] { return outcome->done; }, timeout)) {
        detail::abandonedTasks().push_back(std::move(runner));
        throw std::runtime_error(what + " did not end within " + std::to_string(timeout.count()) + " ms");
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome->value);
    }
}

} // namespace orvo::test
