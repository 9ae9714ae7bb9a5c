#pragma once

#include "foundation/async/completion.h"
#include "foundation/async/task.h"
#include "foundation/time/clock.h"
#include "messaging/sip/sip_exceptions.h"

#include <chrono>
#include <exception>
#include <type_traits>

namespace orvo::sip_async {

// Completes `target` with the task's result or failure.
template <typename T> Task<> forwardInto(Task<T> task, Completion<T> target) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            target.complete();
        } else {
            T value = co_await std::move(task);
            target.complete(std::move(value));
        }
    } catch (...) {
        target.completeError(std::current_exception());
    }
}

inline Task<> waitCompletion(Completion<> completion) {
    co_await completion;
}

// The task's result, or TimeoutException(`message`) once `timeout` has passed
// on the clock's timers. A task that times out runs on, unobserved.
template <typename T>
Task<T> awaitWithTimeout(Task<T> task, std::chrono::milliseconds timeout, QString message) {
    Completion<T> result;
    Timer timer;
    timer.startSingleShot(timeout, [result, message]() mutable {
        result.completeError(std::make_exception_ptr(TimeoutException(message)));
    });
    auto forwarding = forwardInto<T>(std::move(task), result);
    if constexpr (std::is_void_v<T>) {
        co_await result;
    } else {
        co_return co_await result;
    }
}

} // namespace orvo::sip_async
