#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace orvo::test {

// QCoro::waitFor never returns when the task throws (its helper coroutine
// skips the loop's quit); this waits for the task and rethrows its error.
template <typename T> T await(QCoro::Task<T> task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        auto guarded = [](QCoro::Task<T> inner, std::exception_ptr& failure) -> QCoro::Task<> {
            try {
                co_await std::move(inner);
            } catch (...) {
                failure = std::current_exception();
            }
        };
        QCoro::waitFor(guarded(std::move(task), error));
        if (error) {
            std::rethrow_exception(error);
        }
    } else {
        std::optional<T> result;
        auto guarded = [](QCoro::Task<T> inner, std::optional<T>& value,
                          std::exception_ptr& failure) -> QCoro::Task<> {
            try {
                value.emplace(co_await std::move(inner));
            } catch (...) {
                failure = std::current_exception();
            }
        };
        QCoro::waitFor(guarded(std::move(task), result, error));
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*result);
    }
}

} // namespace orvo::test
